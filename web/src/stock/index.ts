// Shared stock texts and green-stock list rules of the stock pages, the
// advisor drawer and the plan page's stock row. The pieces only the two
// stock pages draw (StockPage, CountDialog, StockDialog, StockLedger) and
// the count rules (count) are imported by their own paths.
import { translate } from '../i18n';
import { stockTexts } from './texts';
import { roastedTexts } from './roastedTexts';

export { gramsText, signedGramsText, moneyText, countDiffers, gramsFromKg, kgFromGrams } from './weights';
export {
  autoStockView,
  stockSearchMatch,
  filterStock,
  stockOrder,
  currentLot,
  groupStock,
  OLD_LOT_DAYS,
  MAX_CARD_BEANS,
  type StockView,
  type StockGrouping,
} from './list';
export { STOCK_MOVE_KIND_TEXTS, stockTexts, type LabelledLot, type AlertBean } from './texts';

export const { lotLabel, moveKindName, stockAlertText } = stockTexts(translate);
export {
  TAKE_REASONS,
  roastDateText,
  roastedLotLabel,
  shortLotMark,
  statusColor,
  roastedTexts,
  type LotStatus,
  type RoastedLotRef,
} from './roastedTexts';

export const { reasonLabel, brewLabel, roastedMoveName, statusLabel, statusLong, statusShort, roastedAlertText } =
  roastedTexts(translate);

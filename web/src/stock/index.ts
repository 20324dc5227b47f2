// Shared stock texts and green-stock list rules of the stock pages, the
// advisor drawer and the plan page's stock row.
import { translate } from '../i18n';
import { stockTexts } from './texts';

export { gramsText, signedGramsText, moneyText, countDiffers } from './weights';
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

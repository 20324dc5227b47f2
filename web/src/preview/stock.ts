// Green and roasted stock in memory: lots, signed moves and the overviews,
// by the same rules as the real stock.
import type {
  Bean,
  BeanStock,
  Lot,
  LotInput,
  RoastRecord,
  RoastedBean,
  RoastedLot,
  RoastedMove,
  RoastedOverview,
  StockAlert,
  StockMove,
  StockOverview,
} from '../api/types';
import { archived, beanById, db, pushMove, type RoastedLotState } from './state';
import { ageDays, clamp, dayText, fail, newId, round1 } from './util';

const EMPTY_G = 0.5;
const DAY_MS = 86_400_000;

const isOpen = (lot: Lot): boolean => lot.closed_at === null && lot.left_g > EMPTY_G;
const lotsOf = (beanId: string): Lot[] => db.lots.filter((l) => l.bean_id === beanId);

export function currentLot(beanId: string): Lot | null {
  const lots = lotsOf(beanId);
  const pinned = lots.find((l) => l.id === db.pinned.get(beanId));
  if (pinned && isOpen(pinned)) return pinned;
  const open = lots.filter(isOpen).sort((a, b) => a.received_on.localeCompare(b.received_on));
  return open[0] ?? pinned ?? lots[lots.length - 1] ?? null;
}

function freshLot(lot: Lot): Lot {
  const current = currentLot(lot.bean_id);
  return { ...lot, age_days: ageDays(lot.received_on), current: current?.id === lot.id };
}

export function refreshBean(bean: Bean): Bean {
  const lots = lotsOf(bean.id);
  const lot = currentLot(bean.id);
  bean.stock_g = lots.length ? round1(lots.reduce((s, l) => s + (l.closed_at ? 0 : l.left_g), 0)) : null;
  bean.low_stock_g = db.lowStock.get(bean.id) ?? null;
  bean.green_price = lot?.price_per_kg ?? bean.green_price;
  bean.lot = lot && {
    id: lot.id,
    label: lot.label,
    received_on: lot.received_on,
    left_g: lot.left_g,
    cost_per_kg: lot.cost_per_kg,
    moisture: lot.moisture,
    density: lot.density,
  };
  const roasts = db.roasts.filter((r) => r.bean_id === bean.id);
  bean.roast_count = roasts.length;
  bean.last_roast_at = roasts.map((r) => r.created_at).sort().pop() ?? null;
  return bean;
}

// Takes the roast's batch from the current lot first, then the others.
export function deductRoast(roast: RoastRecord): void {
  if (!roast.bean_id || !roast.batch_g) return;
  let left = roast.batch_g;
  const first = currentLot(roast.bean_id);
  const order = [first, ...lotsOf(roast.bean_id).filter((l) => l !== first && isOpen(l))].filter(
    (l): l is Lot => l !== null && isOpen(l),
  );
  let last: StockMove | null = null;
  for (const lot of order) {
    if (left <= 0) break;
    const take = Math.min(left, lot.left_g);
    lot.left_g = round1(lot.left_g - take);
    left = round1(left - take);
    last = pushMove(lot, 'roast', -take, roast, '');
  }
  if (left > 0.05) {
    if (last) last.short_g = left;
    else if (first) pushMove(first, 'roast', 0, roast, '', undefined, { short_g: left });
  }
}

export function undoMove(id: string): void {
  const move = db.moves.find((m) => m.id === id) ?? fail('没有这条库存记录');
  if (move.kind === 'undo') fail('撤销记录本身不能再撤销');
  if (move.undone) fail('这条记录已经撤销过了');
  const lot = db.lots.find((l) => l.id === move.lot_id) ?? fail('没有这一批');
  if (lot.left_g - move.grams < -0.05) fail('撤销以后库存会变成负数');
  lot.left_g = round1(lot.left_g - move.grams);
  if (move.kind === 'close') lot.closed_at = null;
  move.undone = true;
  pushMove(lot, 'undo', -move.grams, null, '', undefined, { undoes: move.id, roast_id: move.roast_id, roast_number: move.roast_number });
}

export function returnRoastStock(roastId: string): void {
  for (const m of db.moves.filter((x) => x.roast_id === roastId && x.kind === 'roast' && !x.undone)) undoMove(m.id);
  db.roastedLots = db.roastedLots.filter((l) => l.roast_id !== roastId);
}

const DATE_RE = /^\d{4}-\d{2}-\d{2}$/;
function checkLotInput(input: LotInput): void {
  if (!DATE_RE.test(input.received_on ?? '')) fail('到货日期要写成 2026-11-14 这样');
  if (input.moisture != null && (input.moisture < 5 || input.moisture > 20)) fail('含水率填百分比，一般在 9% 到 13% 之间');
  if (input.density != null && (input.density < 400 || input.density > 1000)) fail('密度填 g/L，一般在 600 到 850 之间');
}

export function listLots(beanId: string, closed: boolean): Lot[] {
  return lotsOf(beanId)
    .filter((l) => closed || l.closed_at === null)
    .map(freshLot);
}

export function addLot(beanId: string, input: LotInput, receivedG: number): Lot {
  if (!beanById(beanId)) fail('没有这个豆子');
  checkLotInput(input);
  if (!(receivedG > 0)) fail('到货重量要大于 0');
  const lot = {
    ...input,
    id: newId('lot'),
    bean_id: beanId,
    created_at: new Date().toISOString(),
    closed_at: null,
    received_g: receivedG,
    left_g: receivedG,
    cost_per_kg: input.price_per_kg === null ? null : input.price_per_kg + (input.extra_cost ?? 0) / (receivedG / 1000),
    age_days: 0,
    current: false,
  } satisfies Lot;
  db.lots.push(lot);
  pushMove(lot, 'receive', receivedG, null, '');
  return freshLot(lot);
}

function lotById(id: string): Lot {
  return db.lots.find((l) => l.id === id) ?? fail('没有这一批');
}

export function editLot(id: string, input: LotInput): Lot {
  checkLotInput(input);
  const lot = lotById(id);
  Object.assign(lot, input);
  lot.cost_per_kg = lot.price_per_kg === null ? null : lot.price_per_kg + (lot.extra_cost ?? 0) / (lot.received_g / 1000);
  return freshLot(lot);
}

export function deleteLot(id: string): void {
  lotById(id);
  if (db.moves.some((m) => m.lot_id === id && m.kind === 'roast')) fail('这一批已经烘过，不能删除；用完了就点「用完归档」。');
  db.lots = db.lots.filter((l) => l.id !== id);
  db.moves = db.moves.filter((m) => m.lot_id !== id);
}

export function adjustLot(id: string, grams: number, note: string): Lot {
  const lot = lotById(id);
  if (lot.left_g + grams < -0.05) fail('调整以后库存会变成负数');
  lot.left_g = round1(lot.left_g + grams);
  pushMove(lot, 'adjust', grams, null, note);
  return freshLot(lot);
}

export function countLot(id: string, leftG: number, note: string): Lot {
  if (!(leftG >= 0)) fail('盘点重量不能是负数');
  const lot = lotById(id);
  const diff = round1(leftG - lot.left_g);
  lot.left_g = leftG;
  pushMove(lot, 'count', diff, null, note);
  return freshLot(lot);
}

// All or nothing: a count that fails part-way leaves every lot as it was.
export function countLots(counts: { id: string; left_g: number }[], note: string): number {
  const lots = structuredClone(db.lots);
  const moves = structuredClone(db.moves);
  try {
    for (const c of counts) countLot(c.id, c.left_g, note);
  } catch (e) {
    db.lots = lots;
    db.moves = moves;
    throw e;
  }
  return counts.length;
}

export function closeLot(id: string): void {
  const lot = lotById(id);
  pushMove(lot, 'close', -lot.left_g, null, '');
  lot.left_g = 0;
  lot.closed_at = new Date().toISOString();
}

export function setBeanStock(beanId: string, stockG: number | null): void {
  const open = lotsOf(beanId).filter((l) => l.closed_at === null);
  if (stockG === null) {
    for (const lot of open) closeLot(lot.id);
    return;
  }
  if (!open.length) {
    addLot(beanId, { label: '', supplier: '', received_on: dayText(new Date()), price_per_kg: null, extra_cost: null, moisture: null, density: null, note: '' }, stockG);
    return;
  }
  let rest = stockG;
  open.forEach((lot, i) => {
    const keep = i === open.length - 1 ? rest : Math.min(rest, lot.left_g);
    countLot(lot.id, round1(keep), '');
    rest -= keep;
  });
}

export function stockMoves(beanId: string | null, lotId: string | null, limit: number | null): StockMove[] {
  const list = db.moves
    .filter((m) => (!beanId || m.bean_id === beanId) && (!lotId || m.lot_id === lotId))
    .sort((a, b) => b.created_at.localeCompare(a.created_at));
  return list.slice(0, limit ?? 200);
}

export function greenCost(roastId: string): number | null {
  const moves = db.moves.filter((m) => m.roast_id === roastId && m.kind === 'roast' && !m.undone);
  let cost = 0;
  for (const m of moves) {
    const lot = db.lots.find((l) => l.id === m.lot_id);
    if (!lot || lot.cost_per_kg === null) return null;
    cost += (-m.grams / 1000) * lot.cost_per_kg;
  }
  return moves.length ? round1(cost) : null;
}

function used30(beanId: string): number {
  const since = Date.now() - 30 * DAY_MS;
  return -db.moves
    .filter((m) => m.bean_id === beanId && m.kind === 'roast' && !m.undone && new Date(m.created_at).getTime() >= since)
    .reduce((s, m) => s + m.grams, 0);
}

export function stockOverview(): StockOverview {
  const beans: BeanStock[] = db.beans.map((bean) => {
    refreshBean(bean);
    const lots = listLots(bean.id, false);
    const stock = round1(lots.reduce((s, l) => s + l.left_g, 0));
    const firstMove = db.moves.filter((m) => m.bean_id === bean.id).map((m) => m.created_at).sort()[0];
    const span = firstMove ? Math.max(7, Math.min(30, ageDays(firstMove))) : 30;
    const used = used30(bean.id);
    const weekly = (used / span) * 7;
    const weeksLeft = weekly > 0 ? round1(stock / weekly) : null;
    const batch = db.machine.default_batch_g;
    const low = db.lowStock.get(bean.id) ?? null;
    const alerts: StockAlert[] = [];
    if (stock <= EMPTY_G || stock < batch) alerts.push({ kind: 'out', lot_id: null, value: stock });
    else if (low !== null && stock < low) alerts.push({ kind: 'low', lot_id: null, value: stock });
    else if (weeksLeft !== null && weeksLeft < 3) alerts.push({ kind: 'soon', lot_id: null, value: weeksLeft });
    for (const lot of lots) if ((lot.age_days ?? 0) > 180 && lot.left_g > EMPTY_G) alerts.push({ kind: 'old', lot_id: lot.id, value: lot.age_days ?? 0 });
    const value = lots.reduce((s, l) => s + (l.cost_per_kg ?? 0) * (l.left_g / 1000), 0);
    return {
      bean_id: bean.id,
      name: bean.info.name,
      origin: bean.info.origin,
      process: bean.info.process,
      suppliers: [...new Set(lotsOf(bean.id).map((l) => l.supplier).filter(Boolean))],
      archived: archived.has(bean.id),
      last_received_on: lotsOf(bean.id).map((l) => l.received_on).sort().pop() ?? null,
      stock_g: stock,
      low_stock_g: low,
      used_30d_g: round1(used),
      weeks_left: weeksLeft,
      batch_g: batch,
      batches_left: batch > 0 ? Math.floor(stock / batch) : null,
      value: round1(value),
      lots,
      alerts: archived.has(bean.id) ? [] : alerts,
    };
  });
  beans.sort((a, b) => Number(a.archived) - Number(b.archived) || Number(!a.alerts.length) - Number(!b.alerts.length) || a.stock_g - b.stock_g);
  const live = beans.filter((b) => !b.archived);
  return {
    beans,
    total_g: round1(live.reduce((s, b) => s + b.stock_g, 0)),
    total_value: round1(live.reduce((s, b) => s + (b.value ?? 0), 0)),
    unpriced_g: round1(live.flatMap((b) => b.lots).filter((l) => l.cost_per_kg === null).reduce((s, l) => s + l.left_g, 0)),
    alerts: live.reduce((s, b) => s + b.alerts.length, 0),
  };
}

// ---- roasted stock ----

const roastedLeft = (lot: RoastedLotState): number =>
  round1(db.roastedMoves.filter((m) => m.lot_id === lot.id).reduce((s, m) => s + m.grams, 0));

function beanSetting(beanId: string) {
  const own = db.roastedBeans.get(beanId);
  const brew = own?.brew ?? 'filter';
  const rest = own?.rest ?? (brew === 'espresso' ? db.roastedDefaults.rest_espresso_days : db.roastedDefaults.rest_filter_days);
  const peak = own?.peak ?? db.roastedDefaults.peak_days;
  return { brew, rest, peak, own };
}

function roastedLot(lot: RoastedLotState): RoastedLot {
  const { rest, peak } = beanSetting(lot.bean_id);
  const age = ageDays(lot.roasted_at);
  const left = roastedLeft(lot);
  // The best-before days count from the end of the rest, as the real back end counts them.
  const daysLeft = rest + peak - age;
  const status: RoastedLot['status'] = age < rest ? 'resting' : daysLeft <= 0 ? 'expired' : daysLeft > 5 ? 'peak' : 'late';
  const roast = db.roasts.find((r) => r.id === lot.roast_id);
  return {
    id: lot.id,
    bean_id: lot.bean_id,
    roast_id: lot.roast_id,
    roast_number: roast?.number ?? null,
    roasted_at: lot.roasted_at,
    green_g: lot.green_g,
    roasted_g: lot.roasted_g,
    left_g: left,
    loss_pct: lot.green_g > 0 ? round1((1 - lot.roasted_g / lot.green_g) * 100) : null,
    age_days: age,
    status,
    ready_in: status === 'resting' ? rest - age : null,
    days_left: daysLeft,
    note: lot.note,
  };
}

export function roastedLots(beanId: string | null, all: boolean): RoastedLot[] {
  return db.roastedLots
    .filter((l) => !beanId || l.bean_id === beanId)
    .map(roastedLot)
    .filter((l) => all || l.left_g > EMPTY_G);
}

export function putRoastedLot(roast: RoastRecord, roastedG: number): void {
  if (!roast.bean_id) fail('这一锅没有对应的豆子');
  const existing = db.roastedLots.find((l) => l.roast_id === roast.id);
  if (existing) {
    const diff = roastedG - existing.roasted_g;
    existing.roasted_g = roastedG;
    if (diff) db.roastedMoves.push({ id: newId('rmove'), lot_id: existing.id, created_at: new Date().toISOString(), kind: 'reweigh', reason: null, grams: diff, note: '', undoes: null });
    return;
  }
  const lot: RoastedLotState = { id: newId('rlot'), bean_id: roast.bean_id, roast_id: roast.id, roasted_at: roast.created_at, green_g: roast.batch_g ?? 0, roasted_g: roastedG, note: '' };
  db.roastedLots.push(lot);
  db.roastedMoves.push({ id: newId('rmove'), lot_id: lot.id, created_at: new Date().toISOString(), kind: 'roast', reason: null, grams: roastedG, note: '', undoes: null });
  db.skipped.delete(roast.id);
}

const REASONS = ['self', 'sold', 'sample', 'cupping', 'waste'];

export function takeRoasted(beanId: string, grams: number, reason: string, note: string, lotId: string | null): void {
  if (!REASONS.includes(reason)) fail(`不认识的出库原因：${reason}`);
  if (!(grams > 0)) fail('出库重量要大于 0');
  let rest = grams;
  const lots = roastedLots(beanId, false)
    .filter((l) => !lotId || l.id === lotId)
    .sort((a, b) => a.roasted_at.localeCompare(b.roasted_at));
  if (lots.reduce((s, l) => s + l.left_g, 0) + 0.05 < grams) fail('熟豆库存不够');
  for (const lot of lots) {
    if (rest <= 0) break;
    const take = Math.min(rest, lot.left_g);
    db.roastedMoves.push({ id: newId('rmove'), lot_id: lot.id, created_at: new Date().toISOString(), kind: 'out', reason, grams: -take, note, undoes: null });
    rest -= take;
  }
}

export function countRoasted(id: string, leftG: number, note: string): void {
  const lot = db.roastedLots.find((l) => l.id === id) ?? fail('没有这一批熟豆');
  if (!(leftG >= 0)) fail('盘点重量不能是负数');
  db.roastedMoves.push({ id: newId('rmove'), lot_id: id, created_at: new Date().toISOString(), kind: 'count', reason: null, grams: round1(leftG - roastedLeft(lot)), note, undoes: null });
}

export function undoRoastedMove(id: string): void {
  const move = db.roastedMoves.find((m) => m.id === id) ?? fail('没有这条熟豆记录');
  if (move.kind === 'undo') fail('撤销记录本身不能再撤销');
  if (db.roastedMoves.some((m) => m.undoes === id)) fail('这条记录已经撤销过了');
  const lot = db.roastedLots.find((l) => l.id === move.lot_id) ?? fail('没有这一批熟豆');
  if (roastedLeft(lot) - move.grams < -0.05) fail('撤销以后库存会变成负数');
  db.roastedMoves.push({ id: newId('rmove'), lot_id: lot.id, created_at: new Date().toISOString(), kind: 'undo', reason: null, grams: -move.grams, note: '', undoes: id });
}

export function roastedMoves(beanId: string | null, lotId: string | null, limit: number | null): RoastedMove[] {
  return db.roastedMoves
    .filter((m) => !lotId || m.lot_id === lotId)
    .map((m) => ({ m, lot: db.roastedLots.find((l) => l.id === m.lot_id) }))
    .filter(({ lot }) => lot && (!beanId || lot.bean_id === beanId))
    .sort((a, b) => b.m.created_at.localeCompare(a.m.created_at))
    .slice(0, limit ?? 200)
    .map(({ m, lot }) => ({
      ...m,
      bean_id: lot!.bean_id,
      bean_name: beanById(lot!.bean_id)?.info.name ?? '',
      roasted_at: lot!.roasted_at,
      roast_number: db.roasts.find((r) => r.id === lot!.roast_id)?.number ?? null,
      undone: db.roastedMoves.some((x) => x.undoes === m.id),
    }));
}

function meanLoss(): number {
  const losses = db.roasts
    .slice(-10)
    .map((r) => (r.outcome?.roasted_g && r.batch_g ? 1 - r.outcome.roasted_g / r.batch_g : null))
    .filter((v): v is number => v !== null);
  return losses.length ? losses.reduce((s, v) => s + v, 0) / losses.length : 0.15;
}

export function roastedOverview(): RoastedOverview {
  const since = Date.now() - 30 * DAY_MS;
  const outs = (beanId: string | null, waste: boolean) =>
    -db.roastedMoves
      .filter((m) => m.kind === 'out' && (m.reason === 'waste') === waste && new Date(m.created_at).getTime() >= since)
      .filter((m) => !beanId || db.roastedLots.find((l) => l.id === m.lot_id)?.bean_id === beanId)
      .reduce((s, m) => s + m.grams, 0);
  const loss = meanLoss();
  const beanIds = [...new Set([...db.roastedLots.map((l) => l.bean_id), ...db.roastedBeans.keys()])];
  const beans: RoastedBean[] = beanIds.map((beanId) => {
    const bean = beanById(beanId);
    const { brew, rest, peak, own } = beanSetting(beanId);
    const lots = roastedLots(beanId, false);
    const stock = round1(lots.reduce((s, l) => s + l.left_g, 0));
    const ready = round1(lots.filter((l) => l.status !== 'resting').reduce((s, l) => s + l.left_g, 0));
    const min = own?.min ?? null;
    const batch = db.machine.default_batch_g;
    const greenLeft = bean ? refreshBean(bean).stock_g : null;
    let need = null;
    if (min !== null && stock < min) {
      const short = round1(min - stock);
      const green = round1(short / (1 - loss));
      need = { short_g: short, green_g: green, batches: batch > 0 ? Math.ceil(green / batch) : null, enough_green: greenLeft === null ? null : greenLeft >= green };
    }
    const alerts: RoastedBean['alerts'] = [];
    if (need) alerts.push({ kind: 'low', lot_id: null, value: stock });
    for (const l of lots) if (l.status === 'late' || l.status === 'expired') alerts.push({ kind: l.status, lot_id: l.id, value: l.days_left ?? 0 });
    return {
      bean_id: beanId,
      name: bean?.info.name ?? '',
      origin: bean?.info.origin ?? '',
      process: bean?.info.process ?? '',
      brew,
      rest_days: rest,
      peak_days: peak,
      own_rest_days: own?.rest ?? null,
      own_peak_days: own?.peak ?? null,
      min_g: min,
      stock_g: stock,
      ready_g: ready,
      resting_g: round1(stock - ready),
      lots,
      loss_pct: round1(loss * 100),
      out_30d_g: round1(outs(beanId, false)),
      waste_30d_g: round1(outs(beanId, true)),
      batch_g: batch,
      green_left_g: greenLeft,
      need,
      alerts,
    };
  });
  const cutoff = Date.now() - 45 * DAY_MS;
  const candidates = db.roasts
    .filter((r) => r.bean_id && !db.roastedLots.some((l) => l.roast_id === r.id) && !db.skipped.has(r.id))
    .filter((r) => new Date(r.created_at).getTime() >= cutoff)
    .map((r) => ({
      roast_id: r.id,
      number: r.number,
      bean_id: r.bean_id!,
      bean_name: beanById(r.bean_id)?.info.name ?? '',
      created_at: r.created_at,
      batch_g: r.batch_g ?? 0,
      roasted_g: r.outcome?.roasted_g ?? null,
    }));
  const sum = (f: (b: RoastedBean) => number) => round1(beans.reduce((s, b) => s + f(b), 0));
  return {
    defaults: { ...db.roastedDefaults },
    beans,
    candidates,
    total_g: sum((b) => b.stock_g),
    ready_g: sum((b) => b.ready_g),
    resting_g: sum((b) => b.resting_g),
    out_30d_g: sum((b) => b.out_30d_g),
    waste_30d_g: sum((b) => b.waste_30d_g),
    alerts: beans.reduce((s, b) => s + b.alerts.length, 0),
  };
}

export function setRoastedBean(beanId: string, brew: string, rest: number | null, peak: number | null, min: number | null): void {
  if (!beanById(beanId)) fail('没有这个豆子');
  db.roastedBeans.set(beanId, {
    brew: brew === 'espresso' ? 'espresso' : 'filter',
    rest: rest === null ? null : clamp(rest, 0, 90),
    peak: peak === null ? null : clamp(peak, 1, 180),
    min,
  });
}

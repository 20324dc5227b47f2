// What the roaster weighs and measures after the drop. The panel lives for
// one roast; when it goes away an outcome still waiting for its timer is
// saved at once, to the roast it was typed for.
import { useEffect, useRef, useState } from 'react';
import { App, InputNumber } from 'antd';
import { errorText } from '../api';
import { backendApi } from '../api/backendApi';
import type { Outcome, RoastRecord } from '../api/types';
import { roastedCostPerKg, unusualLoss, weightLossStats, type WeightLossStats } from '../figures';
import { weightLossPct } from '../format';
import { translate } from '../i18n';
import { NoteInput } from '../notes';
import { useAppStore } from '../store';
import { Autosave, type SaveState } from '../shared/autosave';
import { emptyOutcome, goesIntoStock, heavierThanGreen } from './cupping';
import { greenPricePerKg } from './reviewFigures';

const OUTCOME_QUIET_MS = 600;

interface UsualLoss {
  stats: WeightLossStats;
  price: number | null;
}

function useUsualLoss(record: RoastRecord): UsualLoss | null {
  const [usual, setUsual] = useState<UsualLoss | null>(null);
  const { id, bean_id: beanId, batch_g: batchG } = record;
  useEffect(() => {
    setUsual(null);
    if (!beanId) return;
    let gone = false;
    Promise.all([backendApi.beanDetail(beanId), backendApi.roastGreenCost(id).catch(() => null)]).then(
      ([detail, cost]) => {
        if (gone) return;
        setUsual({
          stats: weightLossStats(detail.roasts, id),
          price: greenPricePerKg(cost, batchG, detail.bean.green_price),
        });
      },
      () => {},
    );
    return () => {
      gone = true;
    };
  }, [id, beanId, batchG]);
  return usual;
}

function saveStateText(state: SaveState | 'never'): string {
  switch (state) {
    case 'saved':
      return translate('已保存');
    case 'saving':
      return translate('保存中…');
    case 'dirty':
      return translate('未保存');
    default:
      return translate('称重、测色后填写');
  }
}

function UsualLossLine({ loss, usual, currency }: { loss: number | null; usual: UsualLoss | null; currency: string }) {
  if (!usual) return null;
  const check = unusualLoss(loss, usual.stats);
  const cost = roastedCostPerKg(usual.price, loss);
  if (!check && cost == null) return null;
  return (
    <div className="small">
      {check?.unusual && (
        <span className="text-warn">
          {translate(
            '比这支豆平时（{0}%）{1} {2} 个百分点，{3}。',
            usual.stats.mean?.toFixed(1),
            translate(check.diff > 0 ? '多' : '少'),
            Math.abs(check.diff).toFixed(1),
            translate(check.diff > 0 ? '可能烘深了，或者生豆含水率变了' : '可能烘浅了，或者称重时还没冷却'),
          )}
        </span>
      )}
      {check && !check.unusual && (
        <span className="muted">{translate('这支豆平时失重 {0}%，这一锅在正常范围。', usual.stats.mean?.toFixed(1))}</span>
      )}
      {cost != null && (
        <span className="muted">
          {check ? ' ' : ''}
          {translate('这一锅熟豆成本约 {0}{1}/kg。', currency, cost.toFixed(0))}
        </span>
      )}
    </div>
  );
}

export interface OutcomePanelProps {
  record: RoastRecord;
  onSaved(reply: RoastRecord): void;
}

export function OutcomePanel({ record, onSaved }: OutcomePanelProps) {
  const { message } = App.useApp();
  const currency = useAppStore((s) => s.info?.prefs.currency) || '¥';
  const [outcome, setOutcome] = useState<Outcome>(() => record.outcome ?? emptyOutcome());
  const [state, setState] = useState<SaveState | 'never'>(record.outcome ? 'saved' : 'never');
  const usual = useUsualLoss(record);

  const onSavedRef = useRef(onSaved);
  onSavedRef.current = onSaved;
  const [saver] = useState(() => new Autosave<Outcome, RoastRecord>(OUTCOME_QUIET_MS, backendApi.saveOutcome));

  useEffect(() => {
    saver.events = {
      state: (_target, next) => setState(next),
      saved: (_target, reply) => onSavedRef.current(reply),
      failed: (_target, error) => void message.error(errorText(error)),
    };
    return () => {
      // Leaving: the page keeps its hands on the reply, the failure is shown
      // by the application, not by this panel that is gone.
      saver.events = { saved: (_target, reply) => onSavedRef.current(reply) };
      saver.flush()?.catch((error: unknown) => void message.error(errorText(error)));
    };
  }, [saver, message]);

  const batchG = record.batch_g;
  const over = heavierThanGreen(outcome, batchG);
  const loss = weightLossPct(batchG, outcome.roasted_g);

  const change = (patch: Partial<Outcome>) => {
    const next = { ...outcome, ...patch };
    setOutcome(next);
    saver.edit(record.id, next, !heavierThanGreen(next, batchG));
  };
  const numberOrNull = (v: number | string | null) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

  return (
    <div className="card">
      <div className="card-h">
        <h2>{translate('出豆后')}</h2>
        <span className="sub">{saveStateText(state)}</span>
      </div>
      <div className="card-b stack" style={{ gap: 10 }}>
        <div className="outcome-row">
          <span className="k muted">{translate('熟豆重量')}</span>
          <InputNumber
            min={0}
            step={1}
            suffix="g"
            style={{ width: 120 }}
            aria-label={translate('熟豆重量（克）')}
            status={over ? 'error' : undefined}
            value={outcome.roasted_g}
            onChange={(v) => change({ roasted_g: numberOrNull(v) })}
          />
          <span className="muted small num">
            {translate('生豆')} {batchG ?? '--'} g
          </span>
          {over ? (
            <span className="loss text-warn small">{translate('比生豆还重')}</span>
          ) : (
            loss != null && (
              <span className="loss small num">
                {translate('失重')} {loss.toFixed(1)}%
              </span>
            )
          )}
        </div>
        {goesIntoStock(outcome, record, Date.now()) && (
          <div className="muted small">{translate('保存后会自动记进熟豆库存。')}</div>
        )}
        {record.bean_id && <UsualLossLine loss={loss} usual={usual} currency={currency} />}
        <div className="outcome-row">
          <span className="k muted">{translate('色值 Agtron')}</span>
          <InputNumber
            min={0}
            max={150}
            step={0.5}
            prefix={translate('豆')}
            style={{ width: 120 }}
            aria-label={translate('豆表色值')}
            value={outcome.color_whole}
            onChange={(v) => change({ color_whole: numberOrNull(v) })}
          />
          <InputNumber
            min={0}
            max={150}
            step={0.5}
            prefix={translate('粉')}
            style={{ width: 120 }}
            aria-label={translate('粉色值')}
            value={outcome.color_ground}
            onChange={(v) => change({ color_ground: numberOrNull(v) })}
          />
        </div>
        <NoteInput
          field="roast_note"
          roastId={record.id}
          value={outcome.notes}
          onChange={(notes) => change({ notes })}
          extra={{
            roasted_g: outcome.roasted_g,
            weight_loss_pct: loss,
            color_whole: outcome.color_whole,
            color_ground: outcome.color_ground,
          }}
          autoSize={{ minRows: 2, maxRows: 5 }}
          maxLength={2000}
          placeholder={translate('这一锅的备注：操作上的事、豆表、闻到的味道……')}
          ariaLabel={translate('这一锅的备注')}
        />
      </div>
    </div>
  );
}

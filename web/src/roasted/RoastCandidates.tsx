// Recent roasts that are not in the roasted stock yet: weigh them in or
// leave them out.
import { useState } from 'react';
import { Button, InputNumber } from 'antd';
import { backendApi } from '../api';
import type { RoastedCandidate } from '../api/types';
import { formatDateTime } from '../format';
import { translate } from '../i18n';
import { gramsText } from '../stock';
import { CANDIDATES_SHOWN, monthDay } from './roastedView';

interface Props {
  candidates: readonly RoastedCandidate[];
  onChanged(): void;
  onFail(error: unknown): void;
}

function CandidateRow({ c, onChanged, onFail }: { c: RoastedCandidate } & Omit<Props, 'candidates'>) {
  const [grams, setGrams] = useState<number | null>(null);
  const weighed = c.roasted_g != null;
  const run = async (call: () => Promise<unknown>) => {
    try {
      await call();
      onChanged();
    } catch (e) {
      onFail(e);
    }
  };
  return (
    <div className="stock-row roasted-candidate">
      <span>#{c.number}</span>
      <b>{c.bean_name}</b>
      <span className="small muted">{monthDay(formatDateTime(c.created_at))}</span>
      {c.batch_g != null && <span className="small muted">{translate('生豆 {0}', gramsText(c.batch_g))}</span>}
      <span className="loss">
        {weighed ? (
          translate('出豆 {0}', gramsText(c.roasted_g))
        ) : (
          <InputNumber
            size="small"
            min={0}
            precision={1}
            placeholder={translate('出豆重量')}
            suffix="g"
            style={{ width: 130 }}
            aria-label={translate('#{0} 出豆多少克', c.number)}
            value={grams}
            onChange={setGrams}
          />
        )}
      </span>
      <Button
        size="small"
        type="primary"
        disabled={!weighed && !grams}
        onClick={() => void run(() => backendApi.addRoasted(c.roast_id, weighed ? null : grams))}
      >
        {translate('放进库存')}
      </Button>
      <Button size="small" type="text" onClick={() => void run(() => backendApi.skipRoasted(c.roast_id))}>
        {translate('不放')}
      </Button>
    </div>
  );
}

export function RoastCandidates({ candidates, onChanged, onFail }: Props) {
  const [all, setAll] = useState(false);
  const shown = all ? candidates : candidates.slice(0, CANDIDATES_SHOWN);
  const more = candidates.length - CANDIDATES_SHOWN;
  return (
    <section className="card">
      <div className="card-h">
        <h2>{translate('最近烘的这些还没放进熟豆库存')}</h2>
        <span className="sub">{translate('以后称好出豆重量就会自动放进来')}</span>
      </div>
      <div className="card-b">
        {shown.map((c) => (
          <CandidateRow key={c.roast_id} c={c} onChanged={onChanged} onFail={onFail} />
        ))}
        {more > 0 && (
          <Button type="link" size="small" onClick={() => setAll(!all)}>
            {all ? translate('收起') : translate('还有 {0} 锅', more)}
          </Button>
        )}
      </div>
    </section>
  );
}

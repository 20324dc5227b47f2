import type { PlanRecord, RoastRow } from '../api/types';
import { VersionTable } from '../figures';
import { flavorStyleLabels, formatDateTime } from '../format';
import { translate, translateMessage } from '../i18n';
import { versionSource } from './facts';

export interface VersionsCardProps {
  plans: readonly PlanRecord[];
  roasts: readonly RoastRow[];
  shown: PlanRecord | null;
  onShow: (id: string) => void;
}

const MAX_LISTED = 8;

export function VersionsCard({ plans, roasts, shown, onShow }: VersionsCardProps) {
  if (plans.length <= 1) return null;
  return (
    <div className="card">
      <div className="card-h">
        <h2>{translate('方案版本')}</h2>
        <span className="sub">{translate('{0} 版', plans.length)}</span>
      </div>
      <div className="card-b">
        <div className="plan-versions">
          {plans.slice(0, MAX_LISTED).map((record) => (
            <button
              key={record.id}
              type="button"
              className={record.id === shown?.id ? 'link-row plan-version picked' : 'link-row plan-version'}
              aria-pressed={record.id === shown?.id}
              onClick={() => onShow(record.id)}
            >
              <div>
                <b>v{record.version}</b>{' '}
                <span className="small muted">
                  {formatDateTime(record.created_at)} · {flavorStyleLabels[record.flavor.style] ?? record.flavor.style} ·{' '}
                  {record.batch_g} g
                </span>
              </div>
              <div className="small muted">{versionSource(translate, record, translateMessage)}</div>
            </button>
          ))}
        </div>
        <VersionTable roasts={roasts} current={shown?.version} />
      </div>
    </div>
  );
}

import { Alert, Button } from 'antd';
import type { PlanDrift } from '../api/types';
import { translate } from '../i18n';
import { driftAdvice, driftLine } from './drift';

export interface DriftWarningProps {
  drift: PlanDrift;
  onRevise: () => void;
  onDismiss: () => void;
}

export function DriftWarning({ drift, onRevise, onDismiss }: DriftWarningProps) {
  return (
    <Alert
      type="warning"
      showIcon
      title={translate('做这版方案之后，生豆变了')}
      description={
        <>
          <ul className="drift-changes">
            {drift.changes.map((change, i) => (
              <li key={i}>{driftLine(translate, change)}</li>
            ))}
          </ul>
          <div className="small muted" style={{ marginTop: 6 }}>
            {driftAdvice(translate, drift.changes)}
            {translate('可以让 AI 以这版为起点，只针对这些变化修正。')}
          </div>
          <div style={{ display: 'flex', gap: 8, marginTop: 8 }}>
            <Button size="small" type="primary" onClick={onRevise}>
              {translate('AI 修正方案')}
            </Button>
            <Button size="small" onClick={onDismiss}>
              {translate('不用修正')}
            </Button>
          </div>
        </>
      }
    />
  );
}

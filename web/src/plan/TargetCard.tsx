import { Button, InputNumber, Segmented, Tooltip } from 'antd';
import TextArea from 'antd/es/input/TextArea';
import { Sparkle } from '../advisor/Sparkle';
import { AiProgress } from '../ai';
import type { AppInfo, FlavorStyle } from '../api/types';
import { flavorStyleLabels, modelName } from '../format';
import { translate } from '../i18n';
import type { Target } from './usePlanData';

export interface Generation {
  id: string;
  mode: 'ai' | 'rules';
}

export interface TargetCardProps {
  info: AppInfo | null;
  target: Target;
  onTarget: (target: Target) => void;
  hasBean: boolean;
  hasPlan: boolean;
  generation: Generation | null;
  onGenerate: (mode: 'ai' | 'rules') => void;
}

const STYLES: readonly FlavorStyle[] = ['bright', 'balanced', 'sweet'];
const MAX_BATCH_WITHOUT_INFO = 30_000;

const AI_STEPS = {
  sending: '整理豆子、历史炉次和校准',
  streaming: 'AI 生成方案',
  validating: '检查方案的物理合理性',
};

function Progress({ generation }: { generation: Generation }) {
  if (generation.mode === 'rules') return <div className="muted">{translate('正在生成…')}</div>;
  return (
    <AiProgress
      requestId={generation.id}
      steps={{
        sending: translate(AI_STEPS.sending),
        streaming: translate(AI_STEPS.streaming),
        validating: translate(AI_STEPS.validating),
      }}
    />
  );
}

export function TargetCard({ info, target, onTarget, hasBean, hasPlan, generation, onGenerate }: TargetCardProps) {
  const model = modelName(info?.ai.model);
  return (
    <div className="card">
      <div className="card-h">
        <h2>{translate('这一锅的目标')}</h2>
      </div>
      <div className="card-b">
        {/* Batch and style share a row, so the plan buttons below stay in a laptop window's view. */}
        <div className="plan-target-row">
          <div>
            <div className="section-label">{translate('批量')}</div>
            <InputNumber
              min={50}
              max={info?.machine.capacity_g ?? MAX_BATCH_WITHOUT_INFO}
              step={50}
              suffix="g"
              aria-label={translate('批量（克）')}
              style={{ width: 120 }}
              value={target.batch}
              onChange={(value) => {
                // A cleared field or 0 keeps the batch it had.
                if (typeof value === 'number' && value > 0) onTarget({ ...target, batch: value });
              }}
            />
          </div>
          <div>
            <div className="section-label">{translate('风格')}</div>
            <Segmented<FlavorStyle>
              value={target.style}
              options={STYLES.map((style) => ({ value: style, label: flavorStyleLabels[style] }))}
              onChange={(style) => onTarget({ ...target, style })}
            />
          </div>
        </div>
        <div className="section-label" style={{ marginTop: 12 }}>
          {translate('想要的风味（可选）')}
        </div>
        <TextArea
          rows={2}
          value={target.notes}
          placeholder={translate('例如：突出柑橘和花香，干净，不要太酸')}
          aria-label={translate('想要的风味')}
          onChange={(event) => onTarget({ ...target, notes: event.target.value })}
        />
        <div style={{ marginTop: 14 }}>
          {generation ? (
            <Progress generation={generation} />
          ) : (
            <div style={{ display: 'flex', gap: 8 }}>
              <Button
                type="primary"
                size="large"
               
                icon={<Sparkle />}
                disabled={!hasBean}
                onClick={() => onGenerate('ai')}
              >
                {translate(hasPlan ? 'AI 重新生成方案' : 'AI 生成方案')}
              </Button>
              <Tooltip title={translate('不调用 AI，用规则库生成一个稳妥的起点')}>
                <Button size="large" disabled={!hasBean} onClick={() => onGenerate('rules')}>
                  {translate('规则方案')}
                </Button>
              </Tooltip>
            </div>
          )}
        </div>
        <div className="small muted" style={{ marginTop: 10 }}>
          {translate('AI 模型：')}
          <span style={{ color: 'var(--ai)' }}>{model || '--'}</span>
          {info && !info.has_api_key && translate(' · 还没拿到 key')}
          {translate('。会参考这支豆最近 5 锅的曲线、杯测和已采纳的校准。')}
        </div>
      </div>
    </div>
  );
}

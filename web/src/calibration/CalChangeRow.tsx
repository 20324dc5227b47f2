// One adjustment of a calibration proposal: from → to, where it came from,
// and, while the proposal is open, its switch, scope, amount and reason.
import { DeleteOutlined } from '@ant-design/icons';
import { Button, InputNumber, Segmented, Switch, Tag, Tooltip } from 'antd';
import Input from 'antd/es/input/Input';
import type { CalChange, CalKindInfo } from '../api/types';
import { controlUnit, drumScale, formatControl, formatDrum, tempSuffix } from '../format';
import { isControlUnit } from '../format/controls';
import { translate, translateMessage } from '../i18n';
import { calFormats } from './calFormats';
import { defaultStep, deltaForDisplay, deltaFromInput, originTag, withDelta } from './calModel';

const ORIGIN_TAGS = {
  human_added: { text: '人工添加', color: 'blue' },
  human_edited: { text: '人工修改', color: 'blue' },
  ai: { text: 'AI 建议', color: 'purple' },
} as const;

function deltaSuffix(unit: string): string | undefined {
  if (unit === 's') return translate('秒');
  if (unit === '°C') return tempSuffix;
  if (isControlUnit(unit)) return controlUnit(unit);
  if (unit === 'drum') return drumScale().unit?.trim() || undefined;
  return unit || undefined;
}

function inputStep(unit: string): number {
  if (unit === '°C' && calFormats.fahrenheit) return 1;
  if (isControlUnit(unit)) return calFormats.controlStep(unit);
  if (unit === 'drum') return drumScale().step;
  return defaultStep(unit, calFormats);
}

function limitText(info: CalKindInfo): string {
  const { unit, max_step: max } = info;
  if (unit === 's') return translate('{0} 秒', max);
  if (unit === '°C') return `${deltaForDisplay(unit, max, calFormats)}${tempSuffix}`;
  if (isControlUnit(unit)) return formatControl(unit, max);
  if (unit === 'drum') return formatDrum(max);
  return `${max}${unit}`;
}

export interface CalChangeRowProps {
  change: CalChange;
  info: CalKindInfo;
  editable: boolean;
  onChange(next: CalChange): void;
  onRemove(): void;
}

export function CalChangeRow({ change, info, editable, onChange, onRemove }: CalChangeRowProps) {
  const label = translateMessage(info.label);
  const unit = info.unit;
  const origin = ORIGIN_TAGS[originTag(change)];
  const bound = deltaForDisplay(unit, info.max_step, calFormats);
  const showsAiLink = change.ai_delta != null && change.ai_delta !== change.delta;
  return (
    <div className={`cal-item${change.enabled ? '' : ' off'}`}>
      <div className="row1" style={{ flexWrap: 'wrap' }}>
        {editable && (
          <Switch
            size="small"
            checked={change.enabled}
            aria-label={translate('启用{0}', label)}
            onChange={(enabled) => onChange({ ...change, enabled })}
          />
        )}
        <span className="name">{label}</span>
        <span className="fromto num">
          {calFormats.formatCalValue(unit, change.from)} →{' '}
          <span style={{ color: 'var(--text)' }}>{calFormats.formatCalValue(unit, change.from + change.delta)}</span>
        </span>
        <Tag color={origin.color}>{translate(origin.text)}</Tag>
        {!info.is_target &&
          (editable ? (
            <Tooltip title={translate('本机：以后所有豆子都会带上；本豆：只影响这支豆')}>
              <Segmented
                size="small"
                value={change.scope}
                options={[
                  { value: 'bean', label: translate('本豆') },
                  { value: 'machine', label: translate('本机') },
                ]}
                onChange={(scope) => onChange({ ...change, scope: scope as CalChange['scope'] })}
              />
            </Tooltip>
          ) : (
            <Tag>{translate(change.scope === 'machine' ? '本机' : '本豆')}</Tag>
          ))}
        {editable && (
          <Button
            type="text"
            size="small"
            icon={<DeleteOutlined />}
            aria-label={translate('删除{0}', label)}
            style={{ marginLeft: 'auto' }}
            onClick={onRemove}
          />
        )}
      </div>
      {editable && (
        <div style={{ display: 'flex', alignItems: 'center', gap: 8, flexWrap: 'wrap', marginTop: 8 }}>
          <InputNumber
            style={{ width: 140 }}
            aria-label={translate('{0}调整量', label)}
            value={deltaForDisplay(unit, change.delta, calFormats)}
            prefix={change.delta > 0 ? '+' : undefined}
            suffix={deltaSuffix(unit)}
            min={-bound}
            max={bound}
            step={inputStep(unit)}
            onChange={(v) => {
              if (typeof v !== 'number' || !Number.isFinite(v)) return;
              onChange(withDelta(change, deltaFromInput(unit, v, calFormats)));
            }}
          />
          {showsAiLink && (
            <Button type="link" size="small" onClick={() => onChange({ ...change, delta: change.ai_delta!, origin: 'ai' })}>
              {translate('恢复 AI 建议')} {calFormats.formatCalDelta(unit, change.ai_delta)}
            </Button>
          )}
          <span className="muted small">
            {translate('单次最多 ±')}
            {limitText(info)}
          </span>
        </div>
      )}
      {editable && change.origin === 'human_added' ? (
        <Input
          style={{ marginTop: 8 }}
          placeholder={translate('为什么要改（可选，会作为学习信号）')}
          aria-label={translate('调整原因')}
          value={change.reason}
          onChange={(e) => onChange({ ...change, reason: e.target.value })}
        />
      ) : (
        (change.reason || change.expected) && (
          <div className="why" style={{ marginTop: 6 }}>
            {translateMessage(change.reason)}
            {change.expected && (
              <span className="muted">
                {' '}
                {translate('预期：')}
                {change.expected}
              </span>
            )}
          </div>
        )
      )}
    </div>
  );
}

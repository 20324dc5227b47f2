// The cupping of the roast shown. The page holds the cupping and saves it;
// this card only edits it.
import { InputNumber, Slider, Tag } from 'antd';
import type { Cupping } from '../api/types';
import { translate } from '../i18n';
import { NoteInput } from '../notes';
import type { SaveState } from '../shared/autosave';
import { ISSUE_TAGS, LIKED_TAGS, SCORE_KEYS, SCORE_REST, toggleTag } from './cupping';

const STATE_TEXTS: Readonly<Record<SaveState, string>> = {
  saved: '已保存',
  saving: '保存中…',
  dirty: '未保存',
  none: '杯测后填写',
};

export interface CuppingCardProps {
  roastId: string;
  cupping: Cupping;
  state: SaveState;
  onChange(next: Cupping): void;
}

function TagRow({ label, tags, chosen, onToggle }: {
  label: string;
  tags: readonly string[];
  chosen: readonly string[];
  onToggle(tag: string, on: boolean): void;
}) {
  return (
    <div>
      <div className="section-label">{label}</div>
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 6 }}>
        {tags.map((tag) => (
          <Tag.CheckableTag key={tag} checked={chosen.includes(tag)} onChange={(on) => onToggle(tag, on)}>
            {translate(tag)}
          </Tag.CheckableTag>
        ))}
      </div>
    </div>
  );
}

export function CuppingCard({ roastId, cupping, state, onChange }: CuppingCardProps) {
  const setScore = (key: string, value: number) => onChange({ ...cupping, scores: { ...cupping.scores, [key]: value } });
  return (
    <div className="card">
      <div className="card-h">
        <h2>{translate('杯测反馈')}</h2>
        <span className="sub">{translate(STATE_TEXTS[state])}</span>
      </div>
      <div className="card-b stack" style={{ gap: 10 }}>
        <div>
          {SCORE_KEYS.map((key) => {
            const score = cupping.scores[key];
            const unset = score === undefined || score === null;
            return (
              <div className={`score-row${unset ? ' unset' : ''}`} key={key}>
                <span className="small">{translate(key)}</span>
                <Slider
                  min={0}
                  max={10}
                  step={0.25}
                  value={unset ? SCORE_REST : score}
                  ariaLabelForHandle={translate(key)}
                  onChange={(value: number) => setScore(key, value)}
                />
                <span className={`small num${unset ? ' muted' : ''}`}>{unset ? translate('未打分') : score.toFixed(2)}</span>
              </div>
            );
          })}
        </div>
        <div className="outcome-row">
          <span className="k muted">{translate('总分（可选）')}</span>
          <InputNumber
            min={0}
            max={100}
            step={0.25}
            placeholder={translate('例如 86.5')}
            aria-label={translate('杯测总分')}
            value={cupping.overall}
            onChange={(v) => onChange({ ...cupping, overall: typeof v === 'number' && Number.isFinite(v) ? v : null })}
          />
        </div>
        <TagRow
          label={translate('喜欢的')}
          tags={LIKED_TAGS}
          chosen={cupping.liked}
          onToggle={(tag, on) => onChange({ ...cupping, liked: toggleTag(cupping.liked, tag, on) })}
        />
        <TagRow
          label={translate('问题')}
          tags={ISSUE_TAGS}
          chosen={cupping.issues}
          onToggle={(tag, on) => onChange({ ...cupping, issues: toggleTag(cupping.issues, tag, on) })}
        />
        <NoteInput
          field="cupping_note"
          roastId={roastId}
          value={cupping.text}
          onChange={(text) => onChange({ ...cupping, text })}
          extra={{ scores: cupping.scores, liked: cupping.liked, issues: cupping.issues, overall: cupping.overall }}
          autoSize={{ minRows: 2, maxRows: 5 }}
          placeholder={translate('一句话描述，例如：前段酸有点尖，甜感还可以，余韵偏短')}
          ariaLabel={translate('杯测描述')}
        />
      </div>
    </div>
  );
}

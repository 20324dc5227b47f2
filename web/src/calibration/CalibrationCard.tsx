// Turns one reviewed roast into adjustments of the next plan: the AI
// proposes or the roaster adds by hand, edits save themselves, and adopting
// writes the offsets and makes the next plan version.
import { CheckOutlined, PlusOutlined } from '@ant-design/icons';
import { Button, Select, Tag } from 'antd';
import type { CalKindInfo, CalProposal, RoastRecord } from '../api/types';
import { Sparkle } from '../advisor/Sparkle';
import { AiProgress } from '../ai';
import { formatDateTime, modelName } from '../format';
import { translate, translateMessage } from '../i18n';
import { useAppStore } from '../store';
import type { SaveState } from '../shared/autosave';
import { calFormats } from './calFormats';
import { CalChangeRow } from './CalChangeRow';
import { activeCount, addableKinds, isFromAi, kindDeltaText, removeChange, replaceChange, takeDeferred } from './calModel';
import { useCalibration, type CalibrationActions, type CalibrationCardProps, type NextPlan } from './useCalibration';

export type { CalibrationCardProps, NextPlan };

const MAX_ADVISED_CHANGES = 2;

/** Whether this roast can be calibrated, and whether there is anything to calibrate from. */
export function calibrationReadiness(record: RoastRecord, cuppingState: SaveState) {
  return {
    calibratable: !!record.plan && !!record.bean_id && !record.summary.interrupted,
    feedback: cuppingState !== 'none' || (record.outcome?.notes ?? '').trim() !== '',
  };
}

function kindOption(kind: CalKindInfo) {
  return {
    value: kind.kind,
    label: translate('{0}（现在 {1}）', translateMessage(kind.label), calFormats.formatCalValue(kind.unit, kind.current)),
  };
}

const EFFECT_MARKS: Readonly<Record<string, string>> = { worked: '✓', no_effect: '✗' };

interface StartProps {
  aiReady: boolean;
  feedback: boolean;
  cuppingState: SaveState;
  kinds: readonly CalKindInfo[];
  actions: CalibrationActions;
}

// Before any proposal: ask the AI once there is feedback, or add by hand.
function StartView({ aiReady, feedback, cuppingState, kinds, actions }: StartProps) {
  return (
    <>
      <Button
        type={aiReady ? 'primary' : 'default'}
        size="large"
        icon={<Sparkle />}
        disabled={!feedback}
        onClick={() => void actions.calibrate()}
      >
        {translate('AI 校准')}
      </Button>
      <div className="muted small">
        {translate(
          !feedback
            ? '先填杯测反馈（拖一下分数、选个标签或写一句），或者在「出豆后」写下这一锅的感受。'
            : cuppingState === 'none'
              ? '还没有杯测：先按曲线和出豆后的备注校准。会先检查上一版改动有没有起效，再给出最多 2 项调整。'
              : '会先检查上一版改动有没有起效，再给出最多 2 项调整。',
        )}
      </div>
      <Select
        value={null}
        placeholder={translate('不用 AI，手动添加调整项')}
        aria-label={translate('手动添加调整项')}
        options={kinds.map(kindOption)}
        onChange={(kind: string) => actions.addByHand(kind)}
      />
    </>
  );
}

function EffectsList({ effects }: { effects: CalProposal['effects'] }) {
  if (effects.length === 0) return null;
  return (
    <div>
      <div className="section-label">{translate('上一版的改动有没有起效')}</div>
      <div className="stack" style={{ gap: 6 }}>
        {effects.map((effect, i) => (
          <div className={`effect ${effect.verdict}`} key={`${effect.kind}-${i}`}>
            <span className="mark">{EFFECT_MARKS[effect.verdict] ?? '△'}</span>
            <span className="small">
              <b>{translateMessage(effect.label)}</b> {effect.note}
            </span>
          </div>
        ))}
      </div>
    </div>
  );
}

// What the AI advised to leave for later, each one taken in with a click.
interface DeferredProps {
  proposal: CalProposal;
  kinds: readonly CalKindInfo[];
  actions: CalibrationActions;
}

function DeferredList({ proposal, kinds, actions }: DeferredProps) {
  if (proposal.deferred.length === 0) return null;
  return (
    <div>
      <div className="section-label">{translate('先不改（AI 建议留到以后）')}</div>
      <div className="stack" style={{ gap: 6 }}>
        {proposal.deferred.map((item) => {
          const found = actions.kindInfo(item.kind);
          return (
            <div key={item.id} style={{ opacity: 0.8 }}>
              <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
                <span>{found ? translateMessage(found.label) : item.kind}</span>
                <span className="num">{kindDeltaText(item.kind, item.delta, kinds, calFormats)}</span>
                <Button
                  size="small"
                  style={{ marginLeft: 'auto' }}
                  onClick={() => actions.edit(takeDeferred(proposal, item.id))}
                >
                  {translate('这次就改')}
                </Button>
              </div>
              {item.reason && <div className="muted small">{translateMessage(item.reason)}</div>}
            </div>
          );
        })}
      </div>
    </div>
  );
}

interface AdoptedProps {
  proposal: CalProposal;
  nextPlan: NextPlan | null;
  record: RoastRecord;
  actions: CalibrationActions;
}

function AdoptedNote({ proposal, nextPlan, record, actions }: AdoptedProps) {
  return (
    <div className="hint ok">
      {translate('已采纳')}
      {proposal.adopted_at ? translate('（{0}）', formatDateTime(proposal.adopted_at)) : ''}
      {translate('。')}
      {nextPlan && translate('方案 v{0} 已经带上这些调整。', nextPlan.version)}
      {nextPlan && record.bean_id && (
        <div style={{ marginTop: 6 }}>
          <Button type="primary" size="small" onClick={actions.openNextPlan}>
            {translate('查看方案 v{0}', nextPlan.version)}
          </Button>
        </div>
      )}
    </div>
  );
}

interface ProposalProps {
  proposal: CalProposal;
  record: RoastRecord;
  nextPlan: NextPlan | null;
  kinds: readonly CalKindInfo[];
  calibratable: boolean;
  actions: CalibrationActions;
}

// A proposal: the diagnosis and last version's effects, the changes (editable until adopted), and adopting.
function ProposalView({ proposal: p, record, nextPlan, kinds, calibratable, actions }: ProposalProps) {
  const adopted = p.state === 'adopted';
  const active = activeCount(p.changes);
  const addable = addableKinds(kinds, p);
  return (
    <>
      {p.diagnosis && (
        <div className="ai-note">
          <Sparkle /> {p.diagnosis}
        </div>
      )}
      <EffectsList effects={p.effects} />
      {p.notes.map((note, i) => (
        <div className="hint info" key={`note-${i}`}>
          {note}
        </div>
      ))}
      <div className="section-label" style={{ marginBottom: 0 }}>
        {translate(adopted ? '已采纳的调整' : '这次的调整')}
      </div>
      {p.changes.length === 0 && (
        <div className="muted small">
          {translate('这一锅不需要调整方案。')}
          {!adopted && translate('你判断需要的话可以手动添加。')}
        </div>
      )}
      {p.changes.map((change) => {
        const found = actions.kindInfo(change.kind);
        if (!found) return null;
        return (
          <CalChangeRow
            key={change.id}
            change={change}
            info={found}
            editable={!adopted}
            onChange={(next) => actions.edit(replaceChange(p, next))}
            onRemove={() => actions.edit(removeChange(p, change.id))}
          />
        );
      })}
      {!adopted && active > MAX_ADVISED_CHANGES && (
        <div className="hint warn">
          {translate('一次改了 {0} 项，下一锅很难判断是哪项起效。可以继续，但建议最多 2 项。', active)}
        </div>
      )}
      {!adopted && <DeferredList proposal={p} kinds={kinds} actions={actions} />}
      {!adopted && (
        <Select
          value={null}
          suffixIcon={<PlusOutlined />}
          placeholder={translate('添加调整项')}
          aria-label={translate('手动添加调整项')}
          options={addable.map(kindOption)}
          onChange={(kind: string) => actions.addByHand(kind)}
        />
      )}
      {adopted && <AdoptedNote proposal={p} nextPlan={nextPlan} record={record} actions={actions} />}
      {!adopted && (
        <div style={{ display: 'flex', gap: 8, flexWrap: 'wrap' }}>
          <Button type="primary" icon={<CheckOutlined />} onClick={() => void actions.adopt()}>
            {translate('采纳并生成下一版方案')}
          </Button>
          {calibratable && <Button onClick={() => void actions.calibrate()}>{translate('重新校准')}</Button>}
        </div>
      )}
      {p.model && (
        <div className="muted small">
          {translate(
            '由 {0} 生成{1}。改动会记录为学习信号。',
            modelName(p.model),
            p.ms != null ? translate('，用时 {0} 秒', (p.ms / 1000).toFixed(0)) : '',
          )}
        </div>
      )}
    </>
  );
}

export function CalibrationCard(props: CalibrationCardProps) {
  const { record, cuppingState, proposal, nextPlan, requestId, kinds } = props;
  const hasApiKey = useAppStore((s) => s.info?.has_api_key);
  const actions = useCalibration(props);
  const { calibratable, feedback } = calibrationReadiness(record, cuppingState);
  const adopted = proposal?.state === 'adopted';

  // Without a gateway key the AI cannot answer: adding by hand is then the
  // way that works, and the AI button is not drawn as the main one.
  const aiReady = hasApiKey !== false;

  const cannotText = translate(
    record.summary.interrupted ? '这一锅没有烘完，不能用来校准。' : '这一锅没有方案或没有关联豆子，无法校准。',
  );

  return (
    <div className="card">
      <div className="card-h">
        <span className="ai-chip">
          <Sparkle />
        </span>
        <h2>{translate('校准')}</h2>
        {proposal && (
          <Tag color={adopted ? 'green' : 'orange'}>{translate(adopted ? '已采纳' : '待确认')}</Tag>
        )}
        {proposal && !adopted && (
          <span className="sub">
            {translate(isFromAi(proposal) ? 'AI 给建议，数值你可以直接改' : '手动添加的调整，数值你可以直接改')}
          </span>
        )}
      </div>
      <div className="card-b stack" style={{ gap: 10 }}>
        {!calibratable && <div className="muted">{cannotText}</div>}
        {requestId && (
          <AiProgress
            requestId={requestId}
            steps={{
              sending: translate('整理曲线、杯测和上一版校准'),
              streaming: translate('AI 分析并给出校准'),
              validating: translate('检查调整幅度和方向'),
            }}
          />
        )}
        {!requestId && !proposal && calibratable && (
          <StartView
            aiReady={aiReady}
            feedback={feedback}
            cuppingState={cuppingState}
            kinds={kinds}
            actions={actions}
          />
        )}
        {!requestId && proposal && (
          <ProposalView
            proposal={proposal}
            record={record}
            nextPlan={nextPlan}
            kinds={kinds}
            calibratable={calibratable}
            actions={actions}
          />
        )}
      </div>
    </div>
  );
}

// The live page's messages in one slot of fixed size above the readouts: a
// lost reading, the simulator's cues with their buttons, and the plan's
// alerts. The slot is there whether or not anything shows, so nothing on the
// page moves when a message comes or goes, and it lies in the page's flow,
// over no reading or control. It holds a row of at most MAX_SHOWN; a longer
// text gives way within its box (its title holds it whole), and a message
// that finds no room shows once one before it has gone.
import { Alert, Button } from 'antd';
import type { CueKind, Snapshot } from '../api/types';
import { eventKindLabels } from '../format';
import { markText, translate, translateMessage } from '../i18n';
import { useAppStore } from '../store';
import type { RoastActions } from './useRoastActions';
import { cueMarkKind, openCues } from './view';

const MAX_SHOWN = 3;

const CUE_TEXT: Record<CueKind, string> = {
  yellowing: markText('豆子开始转黄了（模拟器）'),
  first_crack: markText('听到一爆了！（模拟器）'),
};

type Item =
  | { key: string; kind: 'message'; level: 'error' | 'info' | 'warning'; text: string }
  | { key: string; kind: 'cue'; cue: CueKind };

function Message({ level, text }: { level: 'error' | 'info' | 'warning'; text: string }) {
  return (
    <div className="roast-alert" title={text} role={level === 'error' ? 'alert' : undefined}>
      <Alert type={level} showIcon title={text} />
    </div>
  );
}

function CueBanner({ cue, actions }: { cue: CueKind; actions: RoastActions }) {
  const dismissCue = useAppStore((s) => s.dismissCue);
  const text = translate(CUE_TEXT[cue]);
  return (
    <div className="cue roast-cue roast-alert" role="alert" title={text}>
      <span className="roast-cue-text">{text}</span>
      <span className="roast-buttons">
        <Button size="small" onClick={() => dismissCue(cue)}>
          {translate('忽略')}
        </Button>
        <Button size="small" onClick={() => actions.mark(cueMarkKind(cue))}>
          {translate('标记{0}', eventKindLabels[cueMarkKind(cue)])}
        </Button>
      </span>
    </div>
  );
}

export function RoastAlertStack({ roast, actions }: { roast: Snapshot; actions: RoastActions }) {
  const lastError = useAppStore((s) => s.lastError);
  const cues = useAppStore((s) => s.cues);
  const notices = useAppStore((s) => s.notices);
  const items: Item[] = [];
  if (lastError) {
    const text = translate('读不到温度：') + translateMessage(lastError) + translate('。计时没有停，连上后曲线会接着画。');
    items.push({ key: 'error', kind: 'message', level: 'error', text });
  }
  if (roast.phase === 'roasting') {
    for (const cue of openCues(cues, roast.events)) items.push({ key: `cue-${cue}`, kind: 'cue', cue });
  }
  // The newest alert first: an older one gives way when the row is full.
  for (const n of [...notices].reverse()) items.push({ key: n.key, kind: 'message', level: n.level, text: n.text });
  return (
    <div className="roast-alerts" aria-live="polite">
      {items.slice(0, MAX_SHOWN).map((item) =>
        item.kind === 'cue' ? (
          <CueBanner key={item.key} cue={item.cue} actions={actions} />
        ) : (
          <Message key={item.key} level={item.level} text={item.text} />
        ),
      )}
    </div>
  );
}

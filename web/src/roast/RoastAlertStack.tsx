// The roast's notices, a row in the page's own flow above the readouts: a
// floating layer would sit over a reading or a control at some window size.
// They belong to this page: another page never shows them.
import { Alert } from 'antd';
import { useAppStore } from '../store';

export function RoastAlertStack() {
  const notices = useAppStore((s) => s.notices);
  if (notices.length === 0) return null;
  return (
    <div className="roast-alerts" aria-live="polite">
      {notices.map((n) => (
        <Alert key={n.key} className="roast-alert" type={n.level} showIcon title={n.text} />
      ))}
    </div>
  );
}

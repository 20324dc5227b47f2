// The roast's notices, stacked in the window's bottom-right corner, where
// they cover no readout and no curve. They belong to this page: another
// page never shows them.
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

import { Button } from 'antd';
import { translate } from '../i18n';
import { appStore, useAppStore } from '../store';
import { controlScale, isPlainPercent } from './index';

/**
 * Tells a user whose profile has no dial units yet that power and airflow
 * are shown as percentages, and where to set the dials up.
 */
export function PercentControlsHint() {
  // Subscribing to the profile re-renders the hint when it is saved.
  const machine = useAppStore((state) => state.info?.machine);
  if (!machine) return null;
  if (!isPlainPercent(controlScale('power')) || !isPlainPercent(controlScale('airflow'))) return null;
  return (
    <div className="hint info small" style={{ marginBottom: 8 }}>
      {translate(
        '火力和风门现在按百分比显示。填上机器表盘的单位和满刻度（比如火力 W、3300，风门 Pa、60），方案就直接显示瓦数和帕。',
      )}
      <Button type="link" size="small" onClick={() => appStore.getState().openSettings('controls')}>
        {translate('去设置')}
      </Button>
    </div>
  );
}

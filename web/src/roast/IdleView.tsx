// Before a preheat: what the device says, and the two ways to start.
import { Alert, Button } from 'antd';
import type { Snapshot } from '../api/types';
import { extraChannelsText, formatTemp } from '../format';
import { translate, translateMessage } from '../i18n';
import { appStore, useAppStore } from '../store';
import { openDeviceSettings } from './deviceSettings';
import type { RoastActions } from './useRoastActions';

const connect = () => openDeviceSettings(appStore.getState().openSettings);

function DeviceLine({ roast }: { roast: Snapshot }) {
  const error = useAppStore((s) => s.lastError);
  if (roast.device.kind === 'sim') {
    return (
      <Alert
        type="info"
        showIcon
        title={translate(
          '现在用的是模拟器，温度是算出来的。要记录真实烘焙，先连上烘豆机（蓝牙或 USB 线都行）。',
        )}
        action={
          <Button size="small" type="primary" onClick={connect}>
            {translate('连接烘豆机')}
          </Button>
        }
      />
    );
  }
  if (error) {
    return (
      <Alert
        type="warning"
        showIcon
        title={translate('机器还没连上：') + translateMessage(error) + translate('。到「设置」里检查连接。')}
        action={
          <Button size="small" type="link" onClick={connect}>
            {translate('去检查连接')}
          </Button>
        }
      />
    );
  }
  const reading = roast.reading;
  if (!reading) return null;
  const et = roast.device.has_et ? translate(' · 环境温 {0}', formatTemp(reading.et)) : '';
  return (
    <Alert
      type="success"
      showIcon
      title={
        translate('已连接 {0} · 豆温 {1}{2}', translateMessage(roast.device.name), formatTemp(reading.bt), et) +
        extraChannelsText(reading)
      }
    />
  );
}

export function IdleView({ roast, actions }: { roast: Snapshot; actions: RoastActions }) {
  return (
    <div className="stack">
      <DeviceLine roast={roast} />
      <div className="card">
        <div className="empty">
          <h3>{translate('还没有开始预热')}</h3>
          <p className="muted">
            {translate('到「烘前方案」选好方案，点「按这个方案开始烘焙」。也可以不对照方案，直接自由烘焙。')}
          </p>
          <div className="roast-buttons">
            <Button type="primary" onClick={() => appStore.getState().setPage('plan')}>
              {translate('去选方案')}
            </Button>
            <Button loading={actions.busy} onClick={actions.freeRoast}>
              {translate('自由烘焙')}
            </Button>
          </div>
        </div>
      </div>
    </div>
  );
}

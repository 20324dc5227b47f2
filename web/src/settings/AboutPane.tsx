// The "about" pane: the running version and the update state with its actions.
import { useState } from 'react';
import { CheckCircleFilled } from '@ant-design/icons';
import { App, Button } from 'antd';
import { errorText } from '../api';
import { backendApi } from '../api/backendApi';
import type { UpdateStatus } from '../api/types';
import { translate, translateMessage } from '../i18n';
import { appStore, useAppStore } from '../store';
import { downloadFigures } from './updateFigures';
import { SettingsCard } from './parts';

function Downloading({ status }: { status: UpdateStatus }) {
  const figures = downloadFigures(status.done, status.total);
  return (
    <div className="stack-s">
      <div>{translate('正在后台下载 {0}，可以照常使用', status.version ?? '')}</div>
      <div className="update-progress" role="progressbar" aria-valuenow={figures.percent} aria-valuemin={0} aria-valuemax={100}>
        <div className="bar">
          <div className="fill" style={{ width: `${figures.percent}%` }} />
        </div>
        {figures.known && <span className="small">{figures.percent}%</span>}
      </div>
      {figures.known && <div className="small muted">{figures.megabytes}</div>}
    </div>
  );
}

function StateLine({ status, roasting }: { status: UpdateStatus; roasting: boolean }) {
  const { message, modal } = App.useApp();
  const version = status.version ?? '';
  const install = () =>
    modal.confirm({
      title: translate('重启并更新到 {0}？', status.state === 'ready' ? version : ''),
      content: translate('App 会关掉再打开，大约十几秒。数据都在本机，不受影响。'),
      okText: translate('重启更新'),
      cancelText: translate('稍后'),
      onOk: async () => {
        try {
          await backendApi.updateInstall();
        } catch (e) {
          void message.error(errorText(e));
        }
      },
    });
  switch (status.state) {
    case 'off':
      return <div className="muted">{translate('这个版本没有设置更新地址，不会自动更新。正式发布的安装包会自动检查新版本。')}</div>;
    case 'checking':
      return <div className="muted">{translate('正在检查新版本…')}</div>;
    case 'downloading':
      return <Downloading status={status} />;
    case 'ready':
      return (
        <div className="stack-s">
          <div>
            <CheckCircleFilled className="accent" /> {translate('新版本 {0} 已下载好，重启后生效', version)}
          </div>
          {status.notes && <div className="muted update-notes">{status.notes}</div>}
          <div className="row-gap">
            <Button type="primary" disabled={roasting} onClick={install}>
              {translate('重启更新')}
            </Button>
            {roasting && <span className="muted">{translate('出豆以后再更新')}</span>}
          </div>
        </div>
      );
    case 'reinstall':
      return (
        <div className="stack-s">
          <div>{translate('新版本 {0} 不能从这个版本直接升级，需要下载安装包重新安装一次。你的数据都会保留。', version)}</div>
          <div>
            <Button
              type="primary"
              onClick={() => void backendApi.updateOpenInstaller().catch((e) => message.error(errorText(e)))}
            >
              {translate('打开下载页')}
            </Button>
          </div>
        </div>
      );
    case 'failed':
      return <div className="small bad">{translateMessage(status.error ?? '')}</div>;
    case 'latest':
      return (
        <div>
          <CheckCircleFilled className="good" /> {translate('已经是最新版本')}
        </div>
      );
    default:
      return <div className="muted">{translate('App 打开时和之后每 6 小时会自动检查一次。')}</div>;
  }
}

const NO_CHECK_BUTTON = new Set(['off', 'ready', 'downloading', 'reinstall']);

export function AboutPane() {
  const { message } = App.useApp();
  const status = useAppStore((s) => s.update);
  const roasting = useAppStore((s) => s.roast?.phase === 'roasting');
  const [checking, setChecking] = useState(false);
  if (!status) return null;

  const check = async () => {
    setChecking(true);
    try {
      appStore.setState({ update: await backendApi.updateCheck() });
    } catch (e) {
      void message.error(errorText(e));
    } finally {
      setChecking(false);
    }
  };

  return (
    <SettingsCard title={translate('版本与更新')} sub={translate('当前 {0}', status.current ?? '')}>
      <div className="stack-s">
        <StateLine status={status} roasting={roasting} />
        {status.content !== null && status.content !== undefined && (
          <div className="muted small">{translate('AI 指令已更新到第 {0} 版（从更新服务推送，不用重启）', status.content)}</div>
        )}
        {!NO_CHECK_BUTTON.has(status.state) && (
          <div>
            <Button size="small" loading={checking || status.state === 'checking'} onClick={() => void check()}>
              {translate('检查更新')}
            </Button>
          </div>
        )}
      </div>
    </SettingsCard>
  );
}

// The notice about a roast interrupted by the last exit, and the question
// asked when the window is closed in the middle of a roast.
import { useEffect, useRef } from 'react';
import { App, Button, Popconfirm } from 'antd';
import { HistoryOutlined } from '@ant-design/icons';
import { backendApi, listenBackend } from '../api';
import { translate } from '../i18n';
import { useRoastWatchers } from '../live';
import { useAppStore } from '../store';
import { recoveryText } from './recoveryText';

function useQuitConfirmation() {
  const { modal } = App.useApp();
  const open = useRef(false);
  useEffect(() => {
    let stopped = false;
    let unlisten: (() => void) | undefined;
    const ask = () => {
      if (open.current) return;
      open.current = true;
      modal.confirm({
        title: translate('正在烘焙，确定要退出吗？'),
        content: translate(
          '退出后这一锅就停在这里。10 分钟内重新打开 App 可以接着记录，中间那段没有数据；超过 10 分钟会按「中断」存进历史。',
        ),
        okText: translate('退出'),
        okButtonProps: { danger: true },
        cancelText: translate('继续烘'),
        // The process exits, so this promise never settles.
        onOk: () => backendApi.quitApp(),
        afterClose: () => {
          open.current = false;
        },
      });
    };
    listenBackend('app://close-requested', ask).then(
      (stop) => (stopped ? stop() : (unlisten = stop)),
      () => {},
    );
    return () => {
      stopped = true;
      unlisten?.();
    };
  }, [modal]);
}

export function RecoveryBar() {
  useQuitConfirmation();
  useRoastWatchers();
  const recovery = useAppStore((s) => s.roast?.recovery ?? null);
  const setPage = useAppStore((s) => s.setPage);
  const openReview = useAppStore((s) => s.openReview);
  const setRoast = useAppStore((s) => s.setRoast);
  const { message } = App.useApp();

  // A resumed roast goes on at once, and a dropped one waits to be saved:
  // show it, once per page load.
  const shownResumed = useRef(false);
  useEffect(() => {
    if ((recovery?.kind === 'resumed' || recovery?.kind === 'dropped') && !shownResumed.current) {
      shownResumed.current = true;
      setPage('roast');
    }
  }, [recovery, setPage]);

  if (!recovery) return null;

  const dismiss = () =>
    backendApi.dismissRecovery().then(setRoast, (e: Error) => void message.error(e.message));
  const look = () => {
    if (recovery.kind === 'saved') openReview(recovery.roast_id);
    void dismiss();
  };
  const failed = (e: Error) => void message.error(e.message);
  // Stored, the roast is an ordinary dropped one: the notice has done its work.
  const save = () => backendApi.roastDrop().then(dismiss, failed);
  const discard = () => backendApi.roastAbort().then(setRoast, failed);

  return (
    <div className="recovery-bar" role="status">
      <HistoryOutlined className="recovery-icon" />
      <span className="recovery-text">{recoveryText(recovery)}</span>
      <span className="right">
        {recovery.kind === 'saved' && (
          <Button size="small" onClick={look}>
            {translate('去看看')}
          </Button>
        )}
        {recovery.kind === 'dropped' ? (
          <>
            <Popconfirm
              title={translate('放弃这一锅？')}
              description={translate('这一锅的数据不会保存。')}
              okText={translate('放弃')}
              cancelText={translate('取消')}
              okButtonProps={{ danger: true }}
              onConfirm={() => void discard()}
            >
              <Button size="small" danger>
                {translate('放弃')}
              </Button>
            </Popconfirm>
            <Button size="small" type="primary" onClick={() => void save()}>
              {translate('存进历史')}
            </Button>
          </>
        ) : (
          <Button size="small" type="primary" onClick={() => void dismiss()}>
            {translate('知道了')}
          </Button>
        )}
      </span>
    </div>
  );
}

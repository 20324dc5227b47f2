// The "data" pane: importing roast logs, backing up and restoring the store.
import { useState } from 'react';
import { DownloadOutlined, FolderOpenOutlined, ImportOutlined, RollbackOutlined } from '@ant-design/icons';
import { App, Button, Modal } from 'antd';
import { backendApi } from '../api/backendApi';
import { errorText, inShell } from '../api';
import type { FileIssue, ImportReport } from '../api/types';
import { translate, translateIn, translateMessage } from '../i18n';
import { ActionMenu } from '../shared/ActionMenu';
import { appStore, useAppStore } from '../store';
import { SettingsCard } from './parts';

const BACKUP_SHOWN_S = 6;

type Job = 'import' | 'backup' | 'restore';

function IssueList({ issues }: { issues: readonly FileIssue[] }) {
  return (
    <ul className="issue-list">
      {issues.map((issue, i) => (
        <li key={i}>
          <code>{issue.file}</code>
          <div className="small muted">{translateMessage(issue.reason)}</div>
        </li>
      ))}
    </ul>
  );
}

function ReportBody({ report }: { report: ImportReport }) {
  const range = report.from && report.to ? translate('，从 {0} 到 {1}', report.from, report.to) : '';
  return (
    <div className="stack-s import-report">
      <div>
        {report.imported > 0 ? (
          <>
            {translate('导入了')} <b>{report.imported}</b> {translateIn('count', '锅', report.imported)}
            {range}
            {translate('。')}
          </>
        ) : (
          translate('没有新的炉次导入。')
        )}
        {report.linked > 0 && translate(' 其中 {0} 锅的豆子名和已有的豆子一样，已经关联上。', report.linked)}
      </div>
      {report.duplicates > 0 && <div className="muted">{translate('{0} 锅之前已经导入过，这次跳过了。', report.duplicates)}</div>}
      {report.drum_filled > 0 && <div>{translate('其中 {0} 锅之前导入时没有滚筒转速，这次从文件里补上了。', report.drum_filled)}</div>}
      {report.imported > report.linked && (
        <div className="muted">
          {translate('没有关联豆子的炉次在历史里按原来的名字和文件夹显示。想让 AI 参考它们，在复盘页把这一锅关联到一支豆子上。')}
        </div>
      )}
      {report.failed.length > 0 && (
        <div className="hint warn import-failed">
          {translate('{0} 个文件没有导进来：', report.failed.length)}
          <IssueList issues={report.failed} />
        </div>
      )}
      {report.doubtful.length > 0 && (
        <details>
          <summary>{translate('{0} 锅的事件明显标错，在历史里标为「标记存疑」，分析时默认不算', report.doubtful.length)}</summary>
          <IssueList issues={report.doubtful} />
        </details>
      )}
      {report.adjusted.length > 0 && (
        <details>
          <summary>{translate('{0} 锅读入时做了调整（原文件没有动）', report.adjusted.length)}</summary>
          <IssueList issues={report.adjusted} />
        </details>
      )}
    </div>
  );
}

function ImportReportDialog({ report, onClose }: { report: ImportReport | null; onClose(): void }) {
  const seeHistory = () => {
    onClose();
    appStore.getState().setPage('history');
  };
  return (
    <Modal
      open={report !== null}
      title={translate('导入结果')}
      onCancel={onClose}
      footer={
        <>
          <Button onClick={onClose}>{translate('关闭')}</Button>
          {report && report.imported > 0 && (
            <Button type="primary" onClick={seeHistory}>
              {translate('去历史里看')}
            </Button>
          )}
        </>
      }
    >
      {report && <ReportBody report={report} />}
    </Modal>
  );
}

const FAILED_TITLES: Record<Job, string> = {
  import: '没有导入成功',
  backup: '没有备份成功',
  restore: '没有恢复成功',
};

export function DataPane() {
  const { message, modal } = App.useApp();
  const dataDir = useAppStore((s) => s.info?.data_dir ?? '');
  const roasting = useAppStore((s) => s.roast?.phase === 'roasting');
  const [job, setJob] = useState<Job | null>(null);
  const [report, setReport] = useState<ImportReport | null>(null);
  const [confirmRestore, setConfirmRestore] = useState(false);

  // Runs one job; a failure is shown in a dialog and gives nothing.
  async function run<T>(kind: Job, call: () => Promise<T>): Promise<T | null> {
    setJob(kind);
    try {
      return await call();
    } catch (e) {
      modal.error({ title: translate(FAILED_TITLES[kind]), content: errorText(e) });
      return null;
    } finally {
      setJob(null);
    }
  }

  const importLogs = async (what: 'folder' | 'files') => {
    const reply = await run('import', () => backendApi.importArtisan(what));
    if (reply) setReport(reply);
  };
  const backup = async () => {
    const path = await run('backup', () => backendApi.backupDatabase());
    if (path) void message.success(translate('备份好了：{0}', path), BACKUP_SHOWN_S);
  };
  const restore = async () => {
    const path = await run('restore', () => backendApi.restoreDatabase());
    setConfirmRestore(false);
    if (!path) return;
    const store = appStore.getState();
    store.setBean(null);
    store.setReference(null);
    appStore.setState({ reviewRoastId: null, planId: null });
    await Promise.all([store.loadInfo(), store.refreshRoast()]).catch(() => {});
    modal.success({ title: translate('已经恢复'), content: translate('恢复之前的数据另存在：{0}', path) });
  };

  return (
    <SettingsCard title={translate('数据')}>
      <div className="stack-s">
        <ActionMenu
          items={[
            { key: 'folder', icon: <FolderOpenOutlined />, label: translate('选一个文件夹（连同里面的子文件夹）') },
            { key: 'files', icon: <ImportOutlined />, label: translate('选几个 .alog 文件') },
          ]}
          onPick={(key) => void importLogs(key as 'folder' | 'files')}
        >
          <Button icon={<ImportOutlined />} loading={job === 'import'}>
            {translate('导入 Artisan 记录')}
          </Button>
        </ActionMenu>
        <div className="small muted">
          {translate(
            '读 Artisan 存的 .alog 文件，原文件不会改动。温度曲线、入豆、转黄、一爆、出豆、生熟豆重量和备注都会带过来，回温点和 RoR 按这个 App 的规则重新算。同一个文件导两次只算一次。',
          )}
        </div>
        <hr className="thin-line" />
        <div className="row-gap">
          <Button icon={<DownloadOutlined />} loading={job === 'backup'} onClick={() => void backup()}>
            {translate('备份全部数据')}
          </Button>
          <Button icon={<RollbackOutlined />} disabled={roasting} onClick={() => setConfirmRestore(true)}>
            {translate('从备份恢复')}
          </Button>
        </div>
        <p className="small muted">
          {translate('备份是一个文件，里面是全部豆子、方案、炉次、杯测、校准和设置（不含 API key）。')}
          {translate(roasting ? '正在烘焙，出豆以后才能恢复备份。' : '换电脑时在新电脑上「从备份恢复」就行。')}
          <br />
          {translate('本地数据库：')}
          <code>{dataDir}</code>
          {!inShell && translate('。浏览器预览里的导入是示例数据。')}
        </p>
      </div>
      <ImportReportDialog report={report} onClose={() => setReport(null)} />
      <Modal
        open={confirmRestore}
        title={translate('从备份恢复？')}
        okText={translate('选备份文件')}
        cancelText={translate('取消')}
        confirmLoading={job === 'restore'}
        onOk={() => void restore()}
        onCancel={() => setConfirmRestore(false)}
      >
        {translate('现在的豆子、方案、炉次和设置会全部换成备份里的内容。换之前会先把现在的数据另存一份，选错了还能换回来。')}
      </Modal>
    </SettingsCard>
  );
}

// The "account" pane: sign-in, the account's credit, its password and the
// cloud sync of beans and roasts.
import { useEffect, useState } from 'react';
import { CheckOutlined, CloudSyncOutlined, ExportOutlined, LockOutlined } from '@ant-design/icons';
import { Alert, App, Button, Modal, Switch, Tag } from 'antd';
import { errorText } from '../api';
import { backendApi } from '../api/backendApi';
import type { AccountStatus, SyncStatus } from '../api/types';
import { translate, translateMessage } from '../i18n';
import { appStore, useAppStore } from '../store';
import { creditFormat, featureLabel, passwordProblem, syncLine } from './accountTexts';
import { Field, SettingsCard } from './parts';
import { SignInPanel } from './SignInForms';

const SYNC_EVERY_MS = 5000;

const reloadAccount = () => appStore.getState().loadAccount();

function Credit({ account }: { account: AccountStatus }) {
  const usage = account.usage;
  if (!usage) {
    return <div className="small muted">{translate('现在连不上账号服务，点数稍后显示。')}</div>;
  }
  return (
    <div>
      <div>
        {translate('剩余点数')} <b className="credit-left">{creditFormat(usage.credit_left ?? 0)}</b>
        <span className="small muted">
          {'  '}
          {translate('本月已用 {0}', creditFormat(usage.used_this_month ?? 0))}
        </span>
      </div>
      {usage.by_feature && usage.by_feature.length > 0 && (
        <div className="small muted">
          {usage.by_feature.map(([key, amount]) => `${featureLabel(key, translate)} ${creditFormat(amount)}`).join(' · ')}
        </div>
      )}
    </div>
  );
}

function PasswordChange({ hasPassword }: { hasPassword: boolean }) {
  const { message } = App.useApp();
  const [open, setOpen] = useState(false);
  const [current, setCurrent] = useState('');
  const [password, setPassword] = useState('');
  const [repeated, setRepeated] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');

  const save = async () => {
    const problem = passwordProblem(password, repeated);
    if (problem) {
      setError(translate(problem));
      return;
    }
    setBusy(true);
    setError('');
    try {
      await backendApi.accountPasswordChange(hasPassword ? current : null, password);
      void message.success(translate('密码已保存，之后可以用邮箱和密码登录'));
      setOpen(false);
      setCurrent('');
      setPassword('');
      setRepeated('');
      void reloadAccount();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  if (!open) {
    return (
      <div>
        <Button size="small" icon={<LockOutlined />} onClick={() => setOpen(true)}>
          {translate(hasPassword ? '修改密码' : '设置密码')}
        </Button>
      </div>
    );
  }
  return (
    <div className="password-change stack-s">
      {hasPassword && (
        <Field
          password
          label={translate('当前密码')}
          autoComplete="current-password"
          value={current}
          onChange={setCurrent}
        />
      )}
      <Field
        password
        label={translate('新密码')}
        placeholder={translate('新密码（至少 8 位）')}
        autoComplete="new-password"
        value={password}
        onChange={setPassword}
      />
      <Field
        password
        label={translate('再输一次')}
        autoComplete="new-password"
        value={repeated}
        onChange={setRepeated}
        onEnter={() => void save()}
      />
      <div className="row-gap">
        <Button size="small" type="primary" disabled={password === ''} loading={busy} onClick={() => void save()}>
          {translate('保存')}
        </Button>
        <Button
          size="small"
          onClick={() => {
            setOpen(false);
            setError('');
          }}
        >
          {translate('取消')}
        </Button>
      </div>
      {error && <Alert type="warning" showIcon title={error} />}
    </div>
  );
}

function SyncPanel() {
  const { message } = App.useApp();
  const [status, setStatus] = useState<SyncStatus | null>(null);
  const [deleting, setDeleting] = useState(false);
  useEffect(() => {
    const read = () => backendApi.syncStatus().then(setStatus, () => {});
    void read();
    const timer = setInterval(() => void read(), SYNC_EVERY_MS);
    return () => clearInterval(timer);
  }, []);
  if (!status) return null;

  const setEnabled = async (on: boolean) => {
    try {
      setStatus(await backendApi.syncSetEnabled(on));
    } catch (e) {
      void message.error(errorText(e));
    }
  };
  const removeCloud = async () => {
    try {
      setStatus(await backendApi.syncDeleteCloud());
      void message.success(translate('云端的豆子和炉次已删除，同步已关闭'));
    } catch (e) {
      void message.error(errorText(e));
    } finally {
      setDeleting(false);
    }
  };
  const warn = status.enabled && !!status.error;
  return (
    <div className="sync-panel">
      <div className="row-gap">
        <CloudSyncOutlined />
        <b>{translate('数据同步')}</b>
        <Switch size="small" checked={status.enabled} aria-label={translate('数据同步')} onChange={(on) => void setEnabled(on)} />
        <Button type="link" size="small" icon={<ExportOutlined />} onClick={() => void backendApi.accountOpenWeb('roasts').catch(() => {})}>
          {translate('在网页上查看')}
        </Button>
      </div>
      <div className={`small ${warn ? 'warn' : 'muted'}`}>{syncLine(status, Date.now(), translate, translateMessage)}</div>
      <div className="small muted">
        {translate('豆子和烘焙记录会复制到你的账号，只有你自己能看到。烘焙中不同步，离线时会等联网后补传。')}
      </div>
      {(status.beans > 0 || status.roasts > 0) && (
        <Button type="text" danger size="small" onClick={() => setDeleting(true)}>
          {translate('删除云端数据')}
        </Button>
      )}
      <Modal
        open={deleting}
        okText={translate('删除')}
        cancelText={translate('取消')}
        okButtonProps={{ danger: true }}
        onOk={() => removeCloud()}
        onCancel={() => setDeleting(false)}
      >
        {translate('删除云端的豆子和炉次，并关闭同步？这台电脑上的数据不受影响。')}
      </Modal>
    </div>
  );
}

function SignedIn({ account }: { account: AccountStatus }) {
  const { message, modal } = App.useApp();
  const signOut = () =>
    modal.confirm({
      content: translate('退出登录？之后 AI 改用这台电脑上的 key。'),
      okText: translate('退出登录'),
      cancelText: translate('取消'),
      onOk: async () => {
        try {
          await backendApi.accountSignOut();
        } catch (e) {
          void message.error(errorText(e));
        }
        await reloadAccount();
      },
    });
  return (
    <div className="stack-s">
      <div className="row-gap wrap">
        <Tag color="green" icon={<CheckOutlined />}>
          {translate('已登录')}
        </Tag>
        <span>{account.name}</span>
        {account.plan && <Tag>{account.plan === 'free' ? translate('免费版') : account.plan}</Tag>}
      </div>
      <Credit account={account} />
      <div className="row-gap">
        <Button onClick={() => void reloadAccount()}>{translate('刷新')}</Button>
        <Button onClick={signOut}>{translate('退出登录')}</Button>
        <Button onClick={() => void backendApi.accountOpenWeb('account').catch((e) => message.error(errorText(e)))}>
          {translate('网页版账号')}
        </Button>
      </div>
      <PasswordChange hasPassword={account.has_password === true} />
      <SyncPanel />
    </div>
  );
}

export function AccountPane() {
  const account = useAppStore((s) => s.account);
  return (
    <SettingsCard title={translate('账号与 AI 点数')} sub={translate('登录后 AI 走云端，按点数计费')}>
      {!account ? (
        <div className="small muted">{translate('正在读取账号…')}</div>
      ) : account.signed_in ? (
        <SignedIn account={account} />
      ) : (
        <SignInPanel />
      )}
    </SettingsCard>
  );
}

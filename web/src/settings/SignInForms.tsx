// Signing in: by password, by a code sent by e-mail, signing up, and
// setting a new password with a code.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { LockOutlined, MailOutlined } from '@ant-design/icons';
import { Alert, App, Button, Segmented } from 'antd';
import Input from 'antd/es/input/Input';
import { backendApi } from '../api/backendApi';
import { translate } from '../i18n';
import { appStore } from '../store';
import { passwordProblem } from './accountTexts';
import { Field } from './parts';
import { useAction, useCodeStep, useCountdown, type Countdown } from './useSignIn';

type Mode = 'password' | 'code' | 'signup' | 'forgot';

function Problem({ text, hint }: { text: string; hint?: string }) {
  if (!text) return null;
  return <Alert type="warning" showIcon title={hint ? `${text} ${hint}` : text} />;
}

function EmailField({ email, setEmail, onEnter }: { email: string; setEmail(v: string): void; onEnter?(): void }) {
  return (
    <Field
      label={translate('邮箱')}
      icon={<MailOutlined />}
      autoComplete="email"
      value={email}
      onChange={setEmail}
      onEnter={onEnter}
    />
  );
}

interface FieldWithButtonProps {
  /** The field, given what Enter in it does. */
  field(onEnter: () => void): ReactNode;
  text: string;
  can: boolean;
  busy: boolean;
  onPress(): void;
}

// A field with its button on one line; Enter in the field presses the button when it can.
function FieldWithButton({ field, text, can, busy, onPress }: FieldWithButtonProps) {
  return (
    <div className="joined-row">
      {field(() => can && onPress())}
      <Button type="primary" disabled={!can} loading={busy} onClick={onPress}>
        {text}
      </Button>
    </div>
  );
}

interface EmailStepProps {
  step: ReturnType<typeof useCodeStep>;
  busy: boolean;
  error: string;
}

// The first step of the code forms: where to send the code.
function EmailStep({ step, busy, error }: EmailStepProps) {
  const { email, setEmail } = step;
  const can = email.trim() !== '';
  return (
    <div className="stack-s">
      <FieldWithButton
        field={(onEnter) => <EmailField email={email} setEmail={setEmail} onEnter={onEnter} />}
        text={translate('发送验证码')}
        can={can}
        busy={busy}
        onPress={() => void step.send()}
      />
      <Problem text={error} />
    </div>
  );
}

function CodeSentNote({ to }: { to: string }) {
  return <div className="small">{translate('验证码已发到 {0}，10 分钟内有效。', to)}</div>;
}

function ChangeEmailButton({ onClick }: { onClick(): void }) {
  return (
    <Button type="link" size="small" onClick={onClick}>
      {translate('换个邮箱')}
    </Button>
  );
}

// Sending the code again once the wait is over, or going back to the address.
function ResendRow(props: { countdown: Countdown; busy: boolean; onResend(): void; onChangeEmail(): void }) {
  const { countdown, busy, onResend, onChangeEmail } = props;
  return (
    <div className="small">
      <Button type="link" size="small" disabled={countdown.left > 0 || busy} onClick={onResend}>
        {countdown.left > 0 ? translate('{0} 秒后可重发', countdown.left) : translate('重新发送')}
      </Button>
      ·
      <ChangeEmailButton onClick={onChangeEmail} />
    </div>
  );
}

function CodeField({ code, setCode, onEnter }: { code: string; setCode(v: string): void; onEnter?: () => void }) {
  return (
    <Input
      placeholder={translate('6 位验证码')}
      aria-label={translate('验证码')}
      maxLength={8}
      inputMode="numeric"
      autoFocus
      autoComplete="one-time-code"
      value={code}
      onChange={(e) => setCode(e.target.value)}
      onPressEnter={onEnter}
    />
  );
}

function PasswordSignIn({ onForgot }: { onForgot(email: string): void }) {
  const { message } = App.useApp();
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const { busy, error, run } = useAction();
  const can = email.trim() !== '' && password !== '';
  const submit = () =>
    run(async () => {
      appStore.getState().setAccount(await backendApi.accountPasswordSignIn(email.trim(), password));
      void message.success(translate('已登录'));
    });
  const wrong = error === translate('邮箱或密码不对');
  return (
    <div className="stack-s">
      <EmailField email={email} setEmail={setEmail} />
      <Field
        label={translate('密码')}
        icon={<LockOutlined />}
        password
        autoComplete="current-password"
        value={password}
        onChange={setPassword}
        onEnter={() => can && !busy && void submit()}
      />
      <div className="row-gap">
        <Button type="primary" disabled={!can} loading={busy} onClick={() => void submit()}>
          {translate('登录')}
        </Button>
        <Button type="link" size="small" onClick={() => onForgot(email.trim())}>
          {translate('忘记密码？')}
        </Button>
      </div>
      <Problem text={error} hint={wrong ? translate('还没设过密码的话，用「忘记密码」设置一个。') : undefined} />
    </div>
  );
}

function EmailCodeSignIn() {
  const { message } = App.useApp();
  const [code, setCode] = useState('');
  const countdown = useCountdown();
  const action = useAction();
  const { busy, error, run } = action;
  const step = useCodeStep(action, async (to) => {
    await backendApi.accountEmailStart(to);
    setCode('');
    countdown.start();
  });
  const { sentTo } = step;

  // Leaving the form (signed in, another mode, another page) ends the
  // sign-in the service may still hold open for this code.
  const stopCountdown = useRef(countdown.stop);
  useEffect(() => {
    const stop = stopCountdown.current;
    return () => {
      stop();
      backendApi.accountCancelSignIn().catch(() => {});
    };
  }, []);

  const confirm = () => {
    if (!sentTo) return;
    void run(async () => {
      appStore.getState().setAccount(await backendApi.accountEmailConfirm(sentTo, code.trim()));
      void message.success(translate('已登录'));
    });
  };

  if (!sentTo) return <EmailStep step={step} busy={busy} error={error} />;
  const canConfirm = code.trim() !== '';
  return (
    <div className="stack-s">
      <CodeSentNote to={sentTo} />
      <FieldWithButton
        field={(onEnter) => <CodeField code={code} setCode={setCode} onEnter={onEnter} />}
        text={translate('登录 / 注册')}
        can={canConfirm}
        busy={busy}
        onPress={confirm}
      />
      <ResendRow countdown={countdown} busy={busy} onResend={() => void step.send()} onChangeEmail={step.changeEmail} />
      <Problem text={error} />
    </div>
  );
}

function PasswordResetForm({ signUp, startEmail }: { signUp: boolean; startEmail: string }) {
  const { message } = App.useApp();
  const [code, setCode] = useState('');
  const [password, setPassword] = useState('');
  const [repeated, setRepeated] = useState('');
  const action = useAction();
  const { busy, error, setError, run } = action;
  const step = useCodeStep(action, (to) => backendApi.accountPasswordCode(to), startEmail);
  const { sentTo } = step;
  const submit = () => {
    if (!sentTo) return;
    const problem = passwordProblem(password, repeated);
    if (problem) {
      setError(translate(problem));
      return;
    }
    void run(async () => {
      appStore.getState().setAccount(await backendApi.accountPasswordReset(sentTo, code.trim(), password));
      void message.success(translate(signUp ? '已注册并登录' : '密码已重设，已登录'));
    });
  };

  if (!sentTo) return <EmailStep step={step} busy={busy} error={error} />;
  return (
    <div className="stack-s">
      <CodeSentNote to={sentTo} />
      <CodeField code={code} setCode={setCode} />
      <Field
        label={translate('新密码')}
        placeholder={translate('新密码（至少 8 位）')}
        icon={<LockOutlined />}
        password
        autoComplete="new-password"
        value={password}
        onChange={setPassword}
      />
      <Field
        label={translate('再输一次')}
        password
        autoComplete="new-password"
        value={repeated}
        onChange={setRepeated}
        onEnter={submit}
      />
      <div className="row-gap">
        <Button type="primary" disabled={code.trim() === '' || password === ''} loading={busy} onClick={submit}>
          {translate(signUp ? '注册并登录' : '重设密码并登录')}
        </Button>
        <ChangeEmailButton onClick={step.changeEmail} />
      </div>
      {!signUp && <div className="small muted">{translate('重设后，其他设备上的登录会退出。')}</div>}
      <Problem text={error} />
    </div>
  );
}

export function SignInPanel() {
  const [mode, setMode] = useState<Mode>('password');
  const [handedEmail, setHandedEmail] = useState('');
  return (
    <div className="sign-in stack-s">
      <div className="small muted">{translate('不登录也能烘焙和记录；AI 功能用账号的点数。')}</div>
      {mode === 'forgot' ? (
        <>
          <b>{translate('重设密码')}</b>
          <PasswordResetForm signUp={false} startEmail={handedEmail} />
          <Button type="link" size="small" onClick={() => setMode('password')}>
            {translate('返回登录')}
          </Button>
        </>
      ) : (
        <>
          <Segmented
            value={mode}
            onChange={(v) => setMode(v as Mode)}
            options={[
              { value: 'password', label: translate('密码登录') },
              { value: 'code', label: translate('验证码登录') },
              { value: 'signup', label: translate('注册') },
            ]}
          />
          {mode === 'password' && (
            <PasswordSignIn
              onForgot={(email) => {
                setHandedEmail(email);
                setMode('forgot');
              }}
            />
          )}
          {mode === 'code' && (
            <>
              <div className="small muted">{translate('用邮箱收验证码登录，没有账号会自动注册。')}</div>
              <EmailCodeSignIn />
            </>
          )}
          {mode === 'signup' && <PasswordResetForm signUp startEmail="" />}
        </>
      )}
    </div>
  );
}

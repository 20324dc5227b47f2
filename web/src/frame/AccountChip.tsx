// The account at the foot of the side bar: AI credit when signed in, the
// way to sign in otherwise.
import { LoginOutlined, ThunderboltOutlined } from '@ant-design/icons';
import { translate } from '../i18n';
import { creditText, isLowCredit } from './credit';
import { useAppStore } from '../store';

export function AccountChip() {
  const account = useAppStore((s) => s.account);
  const openSettings = useAppStore((s) => s.openSettings);
  if (!account) return null;
  const open = () => openSettings('account');
  if (!account.signed_in) {
    const text = translate('登录 / 注册');
    return (
      <button type="button" className="account-chip" title={text} onClick={open}>
        <LoginOutlined />
        <span>{text}</span>
      </button>
    );
  }
  const credit = account.usage?.credit_left;
  return (
    <button type="button" className="account-chip" title={account.name ?? undefined} onClick={open}>
      <ThunderboltOutlined />
      <span>{translate('AI 点数')}</span>
      <b className={isLowCredit(credit) ? 'num low' : 'num'}>{creditText(credit)}</b>
    </button>
  );
}

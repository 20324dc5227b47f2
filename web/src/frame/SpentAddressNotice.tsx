// Shown in place of the application to a browser the shell gave no key: the
// address it opened had been opened already (its one-time token is spent),
// so every call would be refused and none is made. It says so in both
// languages, since this browser may not know the user's choice yet, and how
// to get an address of its own.
import { LockFilled } from '@ant-design/icons';
import { allTexts, translate, uiLanguage } from '../i18n';

export const SPENT_TITLE = '这个地址已经打开过';
export const SPENT_TEXT =
  '每个地址只能在一个浏览器里打开一次，所以这里连接不到 zuvod。要在这里使用，请重新启动 zuvod，再打开它新打印出的地址。';

// The text in the language the page is not showing.
function inTheOtherLanguage(text: string): string {
  return uiLanguage === 'en' ? text : (allTexts.get(text) ?? text);
}

export function SpentAddressNotice() {
  const other = uiLanguage === 'en' ? 'zh-CN' : 'en';
  return (
    <div className="fatal">
      <div role="alert" data-notice="address-spent">
        <LockFilled className="fatal-icon" />
        <h1>{translate(SPENT_TITLE)}</h1>
        <p>{translate(SPENT_TEXT)}</p>
        <p lang={other}>
          <strong>{inTheOtherLanguage(SPENT_TITLE)}</strong>
          <br />
          {inTheOtherLanguage(SPENT_TEXT)}
        </p>
      </div>
    </div>
  );
}

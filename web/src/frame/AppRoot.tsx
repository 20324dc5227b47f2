// The root component: theme, document language and title, and the UI
// library's configuration around the frame.
import { useEffect } from 'react';
import { CloseCircleFilled } from '@ant-design/icons';
import { App as AntApp, ConfigProvider, theme as antTheme } from 'antd';
import enUS from 'antd/locale/en_US';
import zhCN from 'antd/locale/zh_CN';
import { bridgeState } from '../api';
import { translate, uiLanguage } from '../i18n';
import { AppShell } from './AppShell';
import { osFromUserAgent } from './platform';
import { SpentAddressNotice } from './SpentAddressNotice';
import { useColorScheme } from './useColorScheme';

export const FONT_STACK =
  "-apple-system, BlinkMacSystemFont, 'PingFang SC', 'Hiragino Sans GB', 'Segoe UI', 'Microsoft YaHei', sans-serif";

const TOKENS = {
  light: { colorPrimary: '#b8641f', colorInfo: '#b8641f', colorBgLayout: '#f6f4f1' },
  dark: { colorPrimary: '#e08a45', colorInfo: '#e08a45', colorBgLayout: '#151210' },
} as const;

function useDocumentSetup(scheme: 'light' | 'dark') {
  useEffect(() => {
    document.documentElement.setAttribute('data-theme', scheme);
  }, [scheme]);
  useEffect(() => {
    const root = document.documentElement;
    root.setAttribute('data-os', osFromUserAgent(navigator.userAgent));
    root.lang = uiLanguage === 'en' ? 'en' : 'zh-CN';
    document.title = translate('zuvod');
  }, []);
}

export function AppRoot() {
  const scheme = useColorScheme();
  useDocumentSetup(scheme);
  return (
    <ConfigProvider
      locale={uiLanguage === 'en' ? enUS : zhCN}
      button={{ autoInsertSpace: false }}
      theme={{
        zeroRuntime: true,
        algorithm: scheme === 'dark' ? antTheme.darkAlgorithm : antTheme.defaultAlgorithm,
        token: { ...TOKENS[scheme], borderRadius: 8, fontFamily: FONT_STACK },
      }}
    >
      <AntApp className="app-root">
        {bridgeState.kind === 'spent' ? (
          <SpentAddressNotice />
        ) : bridgeState.kind === 'broken' ? (
          // A page the shell served without its bridge: fake preview data
          // must never pass for the real roaster.
          // Plain elements: the library's result view brings illustrations
          // that weigh more than the rest of this view.
          <div className="fatal">
            <div role="alert">
              <CloseCircleFilled className="fatal-icon" />
              <h1>{translate('zuvod')}</h1>
              <p>{bridgeState.message}</p>
            </div>
          </div>
        ) : (
          <AppShell />
        )}
      </AntApp>
    </ConfigProvider>
  );
}

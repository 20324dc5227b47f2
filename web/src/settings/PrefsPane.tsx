// The "prefs" pane: sound alerts, language, temperature unit and currency.
// Each change is saved at once and the info read again.
import { App, Button, Segmented, Slider, Switch } from 'antd';
import { errorText } from '../api';
import { backendApi } from '../api/backendApi';
import type { Prefs } from '../api/types';
import { translate, uiLanguage } from '../i18n';
import { playCue } from '../live';
import { appStore, useAppStore } from '../store';
import { SettingsCard } from './parts';

const CURRENCIES = ['¥', '$', '€', '£', 'NT$', 'HK$'];

export function usePrefSaver() {
  const { message } = App.useApp();
  return async (change: Partial<Prefs>) => {
    const prefs = appStore.getState().info?.prefs;
    if (!prefs) return;
    try {
      await backendApi.savePrefs({ ...prefs, ...change });
      await appStore.getState().loadInfo();
    } catch (e) {
      void message.error(errorText(e));
    }
  };
}

// While the slider moves, the held info carries the new volume so the test
// tone and the live alerts use it before it is saved.
function previewVolume(volume: number) {
  const info = appStore.getState().info;
  if (info) appStore.setState({ info: { ...info, prefs: { ...info.prefs, sound_volume: volume } } });
}

function Row({ label, children, note }: { label: string; children: React.ReactNode; note: string }) {
  return (
    <div className="pref-row">
      <span className="pref-label">{label}</span>
      {children}
      <span className="small muted">{note}</span>
    </div>
  );
}

export function PrefsPane() {
  const prefs = useAppStore((s) => s.info?.prefs);
  const roasting = useAppStore((s) => s.roast?.phase === 'roasting');
  const save = usePrefSaver();
  if (!prefs) return null;
  return (
    <>
      <SettingsCard title={translate('烘焙中的提醒和保护')}>
        <div className="stack-s">
          <div className="switch-row">
            <Switch checked={prefs.sound} aria-label={translate('声音提醒')} onChange={(sound) => void save({ sound })} />
            <span>{translate('声音提醒')}</span>
            <span className="small muted">
              {translate('方案的每一步提前 10 秒和到点时、快到一爆和出豆时、机器断线和恢复时各响一种声音。')}
            </span>
          </div>
          <div className="switch-row">
            <span className="muted">{translate('音量')}</span>
            <Slider
              className="volume-slider"
              min={0}
              max={1}
              step={0.05}
              disabled={!prefs.sound}
              value={prefs.sound_volume}
              aria-label={translate('提醒音量')}
              tooltip={{ formatter: (v) => `${Math.round((v ?? 0) * 100)}%` }}
              onChange={previewVolume}
              onChangeComplete={(sound_volume: number) => void save({ sound_volume })}
            />
            <Button size="small" disabled={!prefs.sound} onClick={() => playCue('test', prefs.sound_volume)}>
              {translate('试听')}
            </Button>
          </div>
          <p className="small muted">
            {translate(
              '烘焙中的数据每 5 秒存一次盘。App 意外退出后 10 分钟内重新打开，会接着这一锅继续记录；超过 10 分钟，记录到的部分按「中断」存进历史。烘焙时电脑不会自动睡眠，关窗口会先问一句。',
            )}
          </p>
        </div>
      </SettingsCard>
      <SettingsCard title={translate('语言和单位')} sub={roasting ? translate('烘焙中不能切换，出豆后再改。') : null}>
        <div className="stack-s">
          <Row
            label={translate('语言') + (uiLanguage === 'zh' ? ' · Language' : '')}
            note={translate('切换后界面会重新载入。AI 从下一次生成开始用新的语言写；已经生成的方案、校准和总结保持原样。')}
          >
            <Segmented
              value={prefs.language}
              disabled={roasting}
              options={[
                { value: 'zh', label: '中文' },
                { value: 'en', label: 'English' },
              ]}
              onChange={(language) => void save({ language: String(language) })}
            />
          </Row>
          <Row
            label={translate('温度单位')}
            note={translate('只改显示和输入。数据一律按摄氏度保存；AI 写的句子和导出的 CSV 里仍然是摄氏度。')}
          >
            <Segmented
              value={prefs.temp_unit}
              disabled={roasting}
              options={[
                { value: 'C', label: '°C' },
                { value: 'F', label: '°F' },
              ]}
              onChange={(temp_unit) => void save({ temp_unit: String(temp_unit) })}
            />
          </Row>
          <Row label={translate('货币')} note={translate('只是生豆单价和熟豆成本前面的符号，不换算。')}>
            <Segmented
              value={prefs.currency}
              options={CURRENCIES}
              onChange={(currency) => void save({ currency: String(currency) })}
            />
          </Row>
        </div>
      </SettingsCard>
    </>
  );
}

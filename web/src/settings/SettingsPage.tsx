// Settings: a column of section tabs and their panes. The machine and
// controls panes share one form, filled from the stored machine profile and
// reset whenever the application info is reloaded.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import {
  CloudDownloadOutlined,
  ControlOutlined,
  DatabaseOutlined,
  ApiOutlined,
  RobotOutlined,
  SettingOutlined,
  UserOutlined,
} from '@ant-design/icons';
import { App, Form } from 'antd';
import { errorText } from '../api';
import { backendApi } from '../api/backendApi';
import type { AiSettings, AppInfo, MachineProfile } from '../api/types';
import { translate, markText } from '../i18n';
import { appStore, isKeyStatusOnly, useAppStore, type SettingsTab } from '../store';
import { TopbarSlot } from '../shared/TopbarSlot';
import { formValues, profileToSave, type SubmittedMachine } from './machineForm';
import { MachinePane } from './MachinePane';
import { ControlsPane } from './ControlsPane';
import { AccountPane } from './AccountPane';
import { AiPane } from './AiPane';
import { PrefsPane } from './PrefsPane';
import { DataPane } from './DataPane';
import { AboutPane } from './AboutPane';

import './settings.css';

type Dot = 'ok' | 'warn' | null;

interface TabEntry {
  id: SettingsTab;
  label: string;
  icon: ReactNode;
}

const TABS: readonly TabEntry[] = [
  { id: 'machine', label: markText('机器与连接'), icon: <ApiOutlined /> },
  { id: 'controls', label: markText('手动调的变量'), icon: <ControlOutlined /> },
  { id: 'account', label: markText('账号与点数'), icon: <UserOutlined /> },
  { id: 'ai', label: 'AI', icon: <RobotOutlined /> },
  { id: 'prefs', label: markText('提醒和显示'), icon: <SettingOutlined /> },
  { id: 'data', label: markText('数据'), icon: <DatabaseOutlined /> },
  { id: 'about', label: markText('更新与版本'), icon: <CloudDownloadOutlined /> },
];

function useTabDots(): Record<SettingsTab, Dot> {
  const info = useAppStore((s) => s.info);
  const roast = useAppStore((s) => s.roast);
  const lastError = useAppStore((s) => s.lastError);
  const signedIn = useAppStore((s) => s.account?.signed_in === true);
  const updateState = useAppStore((s) => s.update?.state ?? null);
  const stored = info?.machine.device ?? 'sim';
  const connected = roast?.device.kind === stored && !lastError && !!roast?.reading;
  return {
    machine: stored === 'sim' ? null : connected ? 'ok' : 'warn',
    controls: null,
    account: signedIn ? 'ok' : null,
    ai: info?.key.state === 'ready' || signedIn ? null : 'warn',
    prefs: null,
    data: null,
    about: updateState === 'ready' ? 'ok' : null,
  };
}

function SettingsNav() {
  const tab = useAppStore((s) => s.settingsTab);
  const dots = useTabDots();
  return (
    <nav className="settings-nav nav" aria-label={translate('设置分类')}>
      {TABS.map((entry) => (
        <button
          key={entry.id}
          type="button"
          aria-current={tab === entry.id ? 'page' : undefined}
          onClick={() => appStore.setState({ settingsTab: entry.id })}
        >
          {entry.icon}
          <span>{entry.id === 'ai' ? entry.label : translate(entry.label)}</span>
          {dots[entry.id] && <span className={`dot ${dots[entry.id]}`} />}
        </button>
      ))}
    </nav>
  );
}

// Fills the form and the AI working copy from every reload of the info; a
// poll that only brought a new key status leaves them as the user left them.
function useFilledFromInfo(info: AppInfo | null, fill: (info: AppInfo) => void) {
  const seen = useRef<AppInfo | null>(null);
  useEffect(() => {
    if (!info) return;
    const prev = seen.current;
    seen.current = info;
    if (isKeyStatusOnly(prev, info)) return;
    fill(info);
  }, [info, fill]);
}

export function SettingsPage() {
  const { message } = App.useApp();
  const info = useAppStore((s) => s.info);
  const tab = useAppStore((s) => s.settingsTab);
  const [form] = Form.useForm<MachineProfile>();
  const [unsaved, setUnsaved] = useState(false);
  const [aiDraft, setAiDraft] = useState<AiSettings | null>(null);
  const [anchor, setAnchor] = useState<HTMLDivElement | null>(null);

  const machine = info?.machine;
  const initial = useMemo(() => (machine ? formValues(machine) : undefined), [machine]);
  const fill = useMemo(
    () => (next: AppInfo) => {
      setAiDraft(next.ai);
      form.setFieldsValue(formValues(next.machine));
      setUnsaved(false);
    },
    [form],
  );
  useFilledFromInfo(info, fill);

  const save = async (submitted: SubmittedMachine) => {
    const stored = appStore.getState().info?.machine;
    if (!stored) return;
    try {
      await backendApi.saveMachine(profileToSave(stored, submitted));
      const { loadInfo, refreshRoast } = appStore.getState();
      await Promise.all([loadInfo(), refreshRoast()]);
      void message.success(translate('机器设置已保存'));
    } catch (error) {
      void message.error(errorText(error));
    }
  };

  // The machine form spans two panes, so a field Save refuses may stand on
  // the one not shown: say what is wrong and go to it.
  const refused = ({ errorFields }: { errorFields: { name: (string | number)[]; errors: string[] }[] }) => {
    const first = errorFields.find((f) => f.errors.length > 0);
    if (!first) return;
    const field = anchor?.querySelector(`#${CSS.escape(first.name.join('_'))}`);
    const paneTab = field?.closest<HTMLElement>('[data-tab]')?.dataset.tab as SettingsTab | undefined;
    const entry = TABS.find((t) => t.id === (paneTab ?? tab));
    if (paneTab) appStore.setState({ settingsTab: paneTab });
    void message.error(translate('「{0}」里有一项要改：{1}', entry ? translate(entry.label) : '', first.errors[0]));
    // Once the pane is shown.
    setTimeout(() => form.scrollToField(first.name, { block: 'center', focus: true }), 0);
  };

  const ready = info !== null && aiDraft !== null;
  const pane = (id: SettingsTab, body: ReactNode) => (
    <div className="settings-pane stack" data-tab={id} hidden={tab !== id}>
      {body}
    </div>
  );

  return (
    <div ref={setAnchor}>
      {info && (
        <TopbarSlot anchor={anchor}>
          <span className="ctx">
            {translate('版本')} {info.version}
          </span>
        </TopbarSlot>
      )}
      {ready && (
        <div className="settings">
          <SettingsNav />
          <div className="settings-panes">
            <Form
              form={form}
              layout="vertical"
              requiredMark={false}
              initialValues={initial}
              onValuesChange={() => setUnsaved(true)}
              onFinish={(values) => void save(values as SubmittedMachine)}
              onFinishFailed={refused}
            >
              {pane('machine', <MachinePane form={form} unsaved={unsaved} />)}
              {pane('controls', <ControlsPane form={form} unsaved={unsaved} />)}
            </Form>
            {pane('account', <AccountPane />)}
            {pane('ai', <AiPane draft={aiDraft} setDraft={setAiDraft} />)}
            {pane('prefs', <PrefsPane />)}
            {pane('data', <DataPane />)}
            {pane('about', <AboutPane />)}
          </div>
        </div>
      )}
    </div>
  );
}

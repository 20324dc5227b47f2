// The "ai" pane: where the gateway key comes from, the gateway address and
// model aliases, a connection test, and note completion.
import { useEffect, useState } from 'react';
import { CheckOutlined, KeyOutlined, LoadingOutlined } from '@ant-design/icons';
import { Alert, App, AutoComplete, Button, Modal, Switch, Tag } from 'antd';
import Input from 'antd/es/input/Input';
import { backendApi } from '../api/backendApi';
import { errorText, inShell } from '../api';
import type { AiSettings, AppInfo, Prefs } from '../api/types';
import { markText, translate, translateMessage } from '../i18n';
import { appStore, useAppStore } from '../store';
import { aiChanged, environmentOf, testResultText, usageLine } from './aiTexts';
import { SettingsCard } from './parts';

const loadInfo = () => appStore.getState().loadInfo();

const MODEL_OPTIONS = [
  { value: 'gemini_pro', label: markText('gemini_pro · 现在就能用') },
  { value: 'claude_fable', label: markText('claude_fable · Claude Fable 5.2，质量最好（网关要先配好 Anthropic）') },
  { value: 'claude_sonnet', label: markText('claude_sonnet（网关要先配好 Anthropic）') },
  { value: 'gemini_flash', label: markText('gemini_flash · 快，适合测试连接') },
];

const modelOptions = () => MODEL_OPTIONS.map((o) => ({ value: o.value, label: translate(o.label) }));

function sourceLabel(source: string): string {
  switch (source) {
    case 'gcloud':
      return translate('自动取自 modelgate（本机 gcloud）');
    case 'env':
      return translate('来自环境变量 AI_GATEWAY_API_KEY');
    case 'keychain':
      return translate(inShell ? '手动保存在钥匙串' : '手动保存（预览内存）');
    default:
      return source;
  }
}

interface DraftProps {
  draft: AiSettings;
  setDraft(next: AiSettings): void;
}

/** Saves the working copy; a failure keeps it for another try. */
async function saveDraft(draft: AiSettings, message: ReturnType<typeof App.useApp>['message']) {
  try {
    await backendApi.saveAiSettings(draft);
    await loadInfo();
    void message.success(translate('AI 设置已保存'));
  } catch (e) {
    void message.error(errorText(e));
  }
}

function KeyTags({ info, environment }: { info: AppInfo; environment: string }) {
  const { key } = info;
  let first;
  if (key.state === 'ready' && key.source) {
    first = (
      <Tag color="green" icon={<CheckOutlined />}>
        {sourceLabel(key.source)}
      </Tag>
    );
  } else if (key.state === 'checking') {
    first = (
      <Tag color="blue" icon={<LoadingOutlined />}>
        {translate('正在向 modelgate 取 key')}
      </Tag>
    );
  } else {
    first = <Tag color="orange">{translate('没有拿到')}</Tag>;
  }
  const envText = environment === 'staging' ? 'Staging' : translate(environment === 'production' ? '正式环境' : '自定义网关');
  return (
    <div className="row-gap wrap">
      {first}
      <Tag>{envText}</Tag>
    </div>
  );
}

function KeyNote({ info }: { info: AppInfo }) {
  const { message } = App.useApp();
  const [refreshing, setRefreshing] = useState(false);
  const refresh = async () => {
    setRefreshing(true);
    try {
      await backendApi.refreshApiKey();
    } catch (e) {
      void message.error(errorText(e));
    }
    await loadInfo().catch(() => {});
    setRefreshing(false);
  };
  if (info.key.state === 'missing') {
    return (
      <Alert
        type="warning"
        showIcon
        title={info.key.note ? translateMessage(info.key.note) : translate('自动获取还没有运行。')}
        action={
          <Button size="small" loading={refreshing} onClick={() => void refresh()}>
            {translate('重新获取')}
          </Button>
        }
      />
    );
  }
  return (
    <div className="small muted">
      {translate(
        info.key.source === 'keychain'
          ? '现在用的是你手动保存的 key。删除它就改回自动获取。'
          : '不用填。App 启动时用这台电脑上的 gcloud 登录，向 modelgate 取同一个 key，只放在内存里，不写到磁盘。',
      )}
    </div>
  );
}

function GatewayCard({ info, draft, setDraft, usable }: DraftProps & { info: AppInfo; usable: boolean }) {
  const { message } = App.useApp();
  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState<string | null>(null);
  const environment = environmentOf(draft.base_url, info.staging_url, info.prod_url);

  const test = async () => {
    setTesting(true);
    setResult(null);
    try {
      setResult(testResultText(await backendApi.testAi(), translate));
    } catch (e) {
      setResult(translate('失败：{0}', errorText(e)));
    }
    setTesting(false);
    await loadInfo().catch(() => {});
  };

  const connected = result !== null && result.startsWith(translate('连通'));
  return (
    <SettingsCard title="AI" sub={translate('生成方案、校准和分析总结')}>
      <div className="stack-s">
        <KeyTags info={info} environment={environment} />
        <KeyNote info={info} />
        <div className="section-label">{translate('模型别名')}</div>
        <AutoComplete
          style={{ width: '100%' }}
          aria-label={translate('模型别名')}
          options={modelOptions()}
          value={draft.model}
          onChange={(model: string) => setDraft({ ...draft, model })}
        />
        <div className="small muted">
          {translate('现在先用 gemini_pro 跑通。网关配好 Anthropic key 和 claude_fable 之后，换成 claude_fable（Claude Fable 5.2，effort high）。')}
        </div>
        <div className="row-gap">
          <Button type="primary" disabled={!aiChanged(draft, info.ai)} onClick={() => void saveDraft(draft, message)}>
            {translate('保存')}
          </Button>
          <Button disabled={!usable} loading={testing} onClick={() => void test()}>
            {translate('测试连接')}
          </Button>
        </div>
        {result !== null && <div className={`hint ${connected ? 'ok' : 'warn'} test-result`}>{result}</div>}
      </div>
    </SettingsCard>
  );
}

async function switchPref(key: keyof Prefs, value: boolean, message: ReturnType<typeof App.useApp>['message']) {
  const prefs = appStore.getState().info?.prefs;
  if (!prefs) return;
  try {
    await backendApi.savePrefs({ ...prefs, [key]: value });
    await loadInfo();
  } catch (e) {
    void message.error(errorText(e));
  }
}

function CompletionCard({ info, draft, setDraft, usable }: DraftProps & { info: AppInfo; usable: boolean }) {
  const { message } = App.useApp();
  const [usage, setUsage] = useState<string | null>(null);
  const aiOn = info.prefs.ai_autocomplete;
  useEffect(() => {
    let live = true;
    backendApi.aiUsage().then(
      (rows) => live && setUsage(usageLine(rows, translate)),
      () => live && setUsage(null),
    );
    return () => {
      live = false;
    };
  }, [aiOn]);
  return (
    <SettingsCard title={translate('写描述时自动补全')} sub={translate('像写代码时的自动补全')}>
      <div className="stack-s">
        <div className="switch-row">
          <Switch
            checked={info.prefs.local_complete}
            aria-label={translate('本机补全')}
            onChange={(on) => void switchPref('local_complete', on, message)}
          />
          <span className="small muted">
            {translate(
              '本机补全：打字时用灰字补上后半句，写完一句会建议下一句，空着时给几个开头。按这一锅的数据、你以前写的笔记和烘焙师常用的说法来猜，数字只用这一锅自己的。在本机完成，不用 AI，不花点数，旧电脑也很快。',
            )}
          </span>
        </div>
        <div className="switch-row">
          <Switch
            checked={aiOn}
            disabled={!aiOn && !usable}
            aria-label={translate('写描述时 AI 自动补全')}
            onChange={(on) => void switchPref('ai_autocomplete', on, message)}
          />
          <span className="small muted">
            {translate('AI 补全：写出豆备注和杯测描述时停顿一下，AI 会用灰字猜你接下来要写的半句话。按 Tab 接受，按 Esc 或接着打字就忽略。')}
          </span>
        </div>
        <Alert
          type="info"
          title={translate(
            '每次猜测都是一次 AI 调用，会消耗 AI 点数（按实际用量算，一次远小于生成方案或校准）。不想用就关掉，关掉后一次都不会调用。',
          )}
        />
        <div className="section-label">{translate('补全用的模型')}</div>
        <AutoComplete
          style={{ width: '100%' }}
          aria-label={translate('补全用的模型')}
          options={modelOptions()}
          placeholder={translate('留空就用上面的模型')}
          value={draft.complete_model}
          onChange={(complete_model: string) => setDraft({ ...draft, complete_model })}
        />
        <div className="small muted">{translate('要快：建议 gemini_flash。改了点上面的「保存」。')}</div>
        {usage && <div className="small muted">{usage}</div>}
      </div>
    </SettingsCard>
  );
}

function Advanced({ info, draft, setDraft }: DraftProps & { info: AppInfo }) {
  const { message } = App.useApp();
  const [typed, setTyped] = useState('');
  const [confirming, setConfirming] = useState(false);
  const environment = environmentOf(draft.base_url, info.staging_url, info.prod_url);
  const keychain = info.key.source === 'keychain';

  const saveKey = async () => {
    try {
      await backendApi.setApiKey(typed);
      setTyped('');
      await loadInfo();
      void message.success(translate('已保存到钥匙串'));
    } catch (e) {
      void message.error(errorText(e));
    }
  };
  const deleteKey = async () => {
    try {
      await backendApi.clearApiKey();
      await loadInfo();
      setConfirming(false);
    } catch {
      // the confirmation stays open
    }
  };

  return (
    <details className="settings-advanced card">
      <summary>{translate('高级：网关地址和手动 key')}</summary>
      <div className="card-b stack-s">
        <div className="section-label">{translate('网关地址')}</div>
        <Input
          aria-label={translate('网关地址')}
          value={draft.base_url}
          onChange={(e) => setDraft({ ...draft, base_url: e.target.value })}
        />
        <div className="row-gap">
          <Button size="small" type={environment === 'staging' ? 'primary' : 'default'} onClick={() => setDraft({ ...draft, base_url: info.staging_url })}>
            Staging
          </Button>
          <Button size="small" type={environment === 'production' ? 'primary' : 'default'} onClick={() => setDraft({ ...draft, base_url: info.prod_url })}>
            {translate('正式环境')}
          </Button>
          <Button type="link" size="small" disabled={!aiChanged(draft, info.ai)} onClick={() => void saveDraft(draft, message)}>
            {translate('保存')}
          </Button>
        </div>
        <div className="section-label">API key</div>
        <div className="joined-row">
          <Input type="password"
            prefix={<KeyOutlined />}
            aria-label="API key"
            autoComplete="off"
            placeholder={translate(keychain ? '输入新 key 覆盖' : '可选：想用另一个 key 时粘贴在这里，会优先用它')}
            value={typed}
            onChange={(e) => setTyped(e.target.value)}
          />
          <Button disabled={typed.trim() === ''} onClick={() => void saveKey()}>
            {translate('保存')}
          </Button>
        </div>
        <div className="small muted">{translate('手动填的 key 只存在本机钥匙串。任何来源的 key 都不写入数据库、不显示、不上传到别处。')}</div>
        {keychain && (
          <Button type="text" danger size="small" onClick={() => setConfirming(true)}>
            {translate('删除 key')}
          </Button>
        )}
        <Modal
          open={confirming}
          title={translate('删除钥匙串里的 key？')}
          okText={translate('删除')}
          cancelText={translate('取消')}
          okButtonProps={{ danger: true }}
          onOk={() => deleteKey()}
          onCancel={() => setConfirming(false)}
        >
          {translate('删除后改回自动获取。')}
        </Modal>
      </div>
    </details>
  );
}

export function AiPane({ draft, setDraft }: { draft: AiSettings | null; setDraft(next: AiSettings): void }) {
  const info = useAppStore((s) => s.info);
  const signedIn = useAppStore((s) => s.account?.signed_in === true);
  if (!info || !draft) return null;
  const usable = info.has_api_key || signedIn;
  return (
    <>
      <GatewayCard info={info} draft={draft} setDraft={setDraft} usable={usable} />
      <CompletionCard info={info} draft={draft} setDraft={setDraft} usable={usable} />
      <Advanced info={info} draft={draft} setDraft={setDraft} />
    </>
  );
}

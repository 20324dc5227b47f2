// The advisor drawer's state and what it does: the stored results read on
// opening, a job run with its request id (refused up front without a way to
// reach the AI), the preferences, the brief's e-mail and the questions.
import { useCallback, useEffect, useRef, useState } from 'react';
import { App } from 'antd';
import { backendApi, errorText, newRequestId } from '../api';
import type { AdvisorState } from '../api/types';
import { translate, translateMessage } from '../i18n';
import { appStore, useAppStore } from '../store';
import { mergeReply, type AdvisorTab, type JobReply } from './model';

export interface Job {
  tab: AdvisorTab;
  id: string;
}

export type RunTab = Exclude<AdvisorTab, 'ask'>;

export function useAdvisor(open: boolean, openTab: AdvisorTab, onClose: () => void) {
  const { message, modal } = App.useApp();
  const [tab, setTab] = useState<AdvisorTab>(openTab);
  const [state, setState] = useState<AdvisorState | null>(null);
  const [job, setJob] = useState<Job | null>(null);
  const [question, setQuestion] = useState('');
  const [sending, setSending] = useState(false);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);

  const read = useCallback(async () => {
    try {
      const next = await backendApi.advisorState();
      if (alive.current) setState(next);
    } catch (error) {
      void message.error(errorText(error));
    }
  }, [message]);

  useEffect(() => {
    if (!open) return;
    setTab(openTab);
    void read();
    const closeOnEscape = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    document.addEventListener('keydown', closeOnEscape);
    return () => document.removeEventListener('keydown', closeOnEscape);
  }, [open, openTab, read, onClose]);

  // Without a gateway key, or an account to carry the request, every job
  // would fail after its first step: say so before, and show the way there.
  const noAi = useAppStore((s) => s.info != null && !s.info.has_api_key && s.account?.signed_in !== true);
  const keyNote = useAppStore((s) => s.info?.key.note ?? '');
  const keyText = translate('{0}到「设置」里可以重新获取，或者手动填一个。', keyNote ? translateMessage(keyNote) : '');
  const toSettings = () => {
    onClose();
    appStore.getState().openSettings('ai');
  };

  const run = async (jobTab: AdvisorTab, call: (id: string) => Promise<JobReply>) => {
    if (noAi) {
      modal.confirm({
        title: translate('还没有拿到 AI 网关的 key'),
        content: keyText,
        okText: translate('去设置'),
        cancelText: translate('取消'),
        onOk: toSettings,
      });
      return;
    }
    const id = newRequestId();
    setJob({ tab: jobTab, id });
    try {
      const reply = await call(id);
      if (!alive.current) return;
      setState((s) => (s ? mergeReply(s, reply) : s));
      if (reply.tab === 'ask') setQuestion('');
    } catch (error) {
      modal.error({ title: translate('AI 没有成功'), content: errorText(error) });
    } finally {
      if (alive.current) setJob(null);
    }
  };

  const runTab = (t: RunTab) =>
    run(t, async (id) => {
      if (t === 'purchase') return { tab: t, value: await backendApi.advisorPurchase(id) };
      if (t === 'week') return { tab: t, value: await backendApi.advisorWeek(id) };
      return { tab: t, value: await backendApi.advisorBrief(id) };
    });

  const ask = (text: string) => {
    const q = text.trim();
    if (q) void run('ask', async (id) => ({ tab: 'ask', value: await backendApi.advisorAsk(id, q) }));
  };

  const setPrefs = async (leadDays: number, autoBrief: boolean) => {
    try {
      const prefs = await backendApi.advisorSetPrefs(leadDays, autoBrief);
      if (alive.current) setState((s) => (s ? { ...s, prefs } : s));
    } catch (error) {
      void message.error(errorText(error));
    }
  };

  const email = async () => {
    setSending(true);
    try {
      const brief = await backendApi.advisorEmailBrief();
      if (alive.current) setState((s) => (s ? { ...s, brief } : s));
      void message.success(translate('已发到账号的邮箱'));
    } catch (error) {
      void message.error(errorText(error));
      void read();
    } finally {
      if (alive.current) setSending(false);
    }
  };

  const clearAsks = async () => {
    try {
      await backendApi.advisorClearAsks();
    } catch {
      // Nothing to tell: the stored questions read back as they are.
    }
    void read();
  };

  const makePlan = (beanId: string | null) => {
    const store = appStore.getState();
    store.setBean(beanId);
    store.setPage('plan');
    onClose();
  };

  const busy = job !== null;
  const running = job?.tab === tab ? job : null;

  return {
    tab,
    setTab,
    state,
    busy,
    running,
    question,
    setQuestion,
    sending,
    noAi,
    keyText,
    toSettings,
    runTab,
    ask,
    setPrefs,
    email,
    clearAsks,
    makePlan,
  };
}

export type Advisor = ReturnType<typeof useAdvisor>;

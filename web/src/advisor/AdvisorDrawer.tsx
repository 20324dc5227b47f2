// The stock AI assistant: the last result of each advisor job, a way to run
// it again, and free questions. Its state outlives a closed drawer while the
// page that holds it stays, so a job's reply still lands when it comes.
import type { ReactNode } from 'react';
import { CloseOutlined } from '@ant-design/icons';
import { Alert, Button, Segmented } from 'antd';
import { translate } from '../i18n';
import { AskTab, BriefTab, PurchaseTab, WeekTab, type TabProps } from './AdvisorTabs';
import type { AdvisorTab } from './model';
import { Sparkle } from './Sparkle';
import { useAdvisor } from './useAdvisor';

const TABS: Array<[AdvisorTab, string]> = [
  ['purchase', '采购建议'],
  ['week', '本周烘焙'],
  ['brief', '每周简报'],
  ['ask', '问一问'],
];

const TAB_VIEWS: Record<AdvisorTab, (props: TabProps) => ReactNode> = {
  purchase: PurchaseTab,
  week: WeekTab,
  brief: BriefTab,
  ask: AskTab,
};

export interface AdvisorDrawerProps {
  open: boolean;
  tab: AdvisorTab;
  onClose(): void;
  /** Given by the green stock page: takes the user to receiving that bean. */
  onReceive?(beanId: string | null): void;
}

export function AdvisorDrawer({ open, tab: openTab, onClose, onReceive }: AdvisorDrawerProps) {
  const advisor = useAdvisor(open, openTab, onClose);
  const { tab, state, noAi } = advisor;
  if (!open) return null;
  const TabView = TAB_VIEWS[tab];
  return (
    <div className="advisor-mask" onClick={onClose}>
      <aside
        className="advisor-drawer"
        role="dialog"
        aria-modal="true"
        aria-labelledby="advisor-title"
        onClick={(e) => e.stopPropagation()}
      >
        <header className="advisor-title">
          <span className="ai-chip">
            <Sparkle />
          </span>
          <h2 id="advisor-title">{translate('库存 AI 助手')}</h2>
          <Button className="right" type="text" icon={<CloseOutlined />} aria-label={translate('关闭')} onClick={onClose} />
        </header>
        <div className="advisor">
          {noAi && (
            <Alert
              type="warning"
              showIcon
              title={translate('还没有拿到 AI 网关的 key')}
              description={advisor.keyText}
              action={
                <Button size="small" onClick={advisor.toSettings}>
                  {translate('去设置')}
                </Button>
              }
            />
          )}
          <Segmented
            block
            value={tab}
            onChange={(t) => advisor.setTab(t as AdvisorTab)}
            options={TABS.map(([value, label]) => ({ value, label: translate(label) }))}
          />
          {state && <TabView advisor={advisor} s={state} onReceive={onReceive} onClose={onClose} />}
        </div>
      </aside>
    </div>
  );
}

// The side bar: drag strip, brand, navigation and the chips at its foot.
import type { ReactNode } from 'react';
import { Tooltip } from 'antd';
import {
  AreaChartOutlined,
  ExperimentOutlined,
  FireOutlined,
  GoldOutlined,
  HistoryOutlined,
  InboxOutlined,
  ProfileOutlined,
  SettingOutlined,
} from '@ant-design/icons';
import { inShell } from '../api';
import { translate } from '../i18n';
import { useAppStore, type PageKey } from '../store';
import { AccountChip } from './AccountChip';
import { LiveChip } from './LiveChip';
import { navBadge, navEntries, settingsEntry, type AlertCounts, type Badge, type NavEntry } from './navEntries';

const ICONS: Record<PageKey, ReactNode> = {
  plan: <ProfileOutlined />,
  roast: <FireOutlined />,
  review: <ExperimentOutlined />,
  history: <HistoryOutlined />,
  analysis: <AreaChartOutlined />,
  green: <InboxOutlined />,
  roasted: <GoldOutlined />,
  settings: <SettingOutlined />,
};

function NavButton({ entry, badge }: { entry: NavEntry; badge: Badge | null }) {
  const page = useAppStore((s) => s.page);
  const setPage = useAppStore((s) => s.setPage);
  const current = page === entry.key;
  return (
    <button
      type="button"
      className={current ? 'active' : undefined}
      aria-current={current ? 'page' : undefined}
      data-page={entry.key}
      onClick={() => setPage(entry.key)}
    >
      {ICONS[entry.key]}
      <span>{translate(entry.text)}</span>
      {badge &&
        (badge.tip ? (
          <Tooltip title={translate(badge.tip, badge.text)}>
            <span className="badge">{badge.text}</span>
          </Tooltip>
        ) : (
          <span className="badge">{translate(badge.text)}</span>
        ))}
    </button>
  );
}

export function Sider({ alerts }: { alerts: AlertCounts }) {
  const page = useAppStore((s) => s.page);
  const phase = useAppStore((s) => s.roast?.phase ?? null);
  const update = useAppStore((s) => s.update?.state ?? null);
  const badgeOf = (key: PageKey) => navBadge(key, { page, phase, update, alerts });
  return (
    <aside className="sider">
      <div className="drag" data-drag-region="" />
      <div className="brand" data-drag-region="">
        <img className="logo-light" src="/quoln-mark.svg" alt="Quoln Coffee" width={28} height={28} />
        <img className="logo-dark" src="/quoln-mark-white.svg" alt="Quoln Coffee" width={28} height={28} />
        <div>
          <div className="title">{translate('zuvod')}</div>
          {!inShell && <div className="small">{translate('浏览器预览')}</div>}
        </div>
      </div>
      <nav className="nav" aria-label={translate('主导航')}>
        {navEntries.map((entry) => (
          <NavButton key={entry.key} entry={entry} badge={badgeOf(entry.key)} />
        ))}
      </nav>
      <div className="sider-foot">
        <LiveChip />
        <AccountChip />
        <nav className="nav" aria-label={translate('设置')}>
          <NavButton entry={settingsEntry} badge={badgeOf('settings')} />
        </nav>
      </div>
    </aside>
  );
}

// The pages of the side bar's navigation, in their order.
import { markText } from '../i18n';
import type { PageKey } from '../store/appStore';

export interface NavEntry {
  key: PageKey;
  text: string;
}

export const navEntries: readonly NavEntry[] = [
  { key: 'plan', text: markText('烘前方案') },
  { key: 'roast', text: markText('烘焙') },
  { key: 'review', text: markText('复盘与校准') },
  { key: 'history', text: markText('历史炉次') },
  { key: 'analysis', text: markText('分析') },
  { key: 'green', text: markText('生豆库存') },
  { key: 'roasted', text: markText('熟豆库存') },
];

export const settingsEntry: NavEntry = { key: 'settings', text: markText('设置') };

export interface Badge {
  text: string;
  tip?: string;
}

export interface AlertCounts {
  green: number;
  roasted: number;
}

// The badge of each entry, given what the frame knows.
export function navBadge(
  key: PageKey,
  state: { page: PageKey; phase: string | null; update: string | null; alerts: AlertCounts },
): Badge | null {
  const away = state.page !== key;
  switch (key) {
    case 'roast':
      return away && state.phase === 'roasting' ? { text: '进行中' } : null;
    case 'green':
      return state.alerts.green > 0 ? { text: String(state.alerts.green), tip: '{0} 条库存提醒' } : null;
    case 'roasted':
      return state.alerts.roasted > 0 ? { text: String(state.alerts.roasted), tip: '{0} 条熟豆提醒' } : null;
    case 'settings':
      return away && state.update === 'ready' ? { text: '可更新' } : null;
    default:
      return null;
  }
}

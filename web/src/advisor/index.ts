// The stock AI assistant drawer, opened by the stock pages.
export { AdvisorDrawer, type AdvisorDrawerProps } from './AdvisorDrawer';
export { useAdvisorDrawer } from './useAdvisorDrawer';
export { Sparkle } from './Sparkle';
export type { AdvisorTab } from './model';

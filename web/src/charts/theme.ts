// Chart colours come from the style sheet's theme variables, so the charts
// follow the light and dark sets without a palette of their own.
import { useEffect, useState } from 'react';

export function chartColor(property: string): string {
  if (typeof document === 'undefined') return '#888';
  const value = getComputedStyle(document.documentElement).getPropertyValue(property).trim();
  return value || '#888';
}

export type ChartTheme = string;

export function currentTheme(): ChartTheme {
  if (typeof document === 'undefined') return 'light';
  return document.documentElement.getAttribute('data-theme') ?? 'light';
}

/** The root's data-theme, re-read whenever the attribute changes. */
export function useChartTheme(): ChartTheme {
  const [theme, setTheme] = useState(currentTheme);
  useEffect(() => {
    const observer = new MutationObserver(() => setTheme(currentTheme()));
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
    setTheme(currentTheme());
    return () => observer.disconnect();
  }, []);
  return theme;
}

/** The colours a roast chart is built with, read once per build. */
export interface RoastColors {
  bt: string;
  et: string;
  ror: string;
  plan: string;
  planRor: string;
  ref: string;
  grid: string;
  axis: string;
  text2: string;
  bad: string;
}

export function readRoastColors(): RoastColors {
  return {
    bt: chartColor('--c-bt'),
    et: chartColor('--c-et'),
    ror: chartColor('--c-ror'),
    plan: chartColor('--c-plan'),
    planRor: chartColor('--c-plan-ror'),
    ref: chartColor('--c-ref'),
    grid: chartColor('--c-grid'),
    axis: chartColor('--c-axis'),
    text2: chartColor('--text-2'),
    bad: chartColor('--bad'),
  };
}

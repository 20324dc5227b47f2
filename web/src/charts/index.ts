export { planCurve, planTimeAt, type PlanCurve } from './curve';
export { resampleSeconds, linkGaps, gapSeconds, type LinkGap, type TimedValue } from './data';
export { chartColor, useChartTheme } from './theme';
export { chartTooltip, type TooltipRow, type RowsFor } from './tooltip';
export { useUplot } from './useUplot';
export { RoastChart, type RoastChartProps } from './RoastChart';
export { ChartLegend, type ChartLegendProps } from './ChartLegend';

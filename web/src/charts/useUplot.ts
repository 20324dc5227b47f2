// Our thin layer over uPlot: one instance per container, rebuilt only when a
// creation-time setting changes, fed new data in place, sized to the
// container's width at a fixed height.
import { useEffect, useRef, type DependencyList, type RefObject } from 'react';
import uPlot from 'uplot';

const FALLBACK_WIDTH = 800;

export function containerWidth(el: HTMLElement): number {
  return el.clientWidth || FALLBACK_WIDTH;
}

export function useUplot(
  container: RefObject<HTMLElement | null>,
  options: (width: number) => uPlot.Options,
  data: uPlot.AlignedData,
  rebuildOn: DependencyList,
): RefObject<uPlot | null> {
  const chart = useRef<uPlot | null>(null);
  const latest = useRef({ options, data });
  const shown = useRef<uPlot.AlignedData | null>(null);

  useEffect(() => {
    latest.current = { options, data };
  });

  useEffect(() => {
    const el = container.current;
    if (!el) return;
    const { options: build, data: first } = latest.current;
    const opts = build(containerWidth(el));
    const instance = new uPlot(opts, first, el);
    chart.current = instance;
    shown.current = first;
    const observer = new ResizeObserver(() => {
      const width = containerWidth(el);
      if (width !== instance.width) instance.setSize({ width, height: opts.height });
    });
    observer.observe(el);
    return () => {
      observer.disconnect();
      instance.destroy();
      chart.current = null;
      shown.current = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, rebuildOn);

  useEffect(() => {
    const instance = chart.current;
    if (!instance || shown.current === data) return;
    instance.setData(data);
    shown.current = data;
  }, [data]);

  return chart;
}

// Our thin layer over uPlot: one instance per container, rebuilt only when a
// creation-time setting changes, fed new data in place, sized to the
// container's width at a fixed height.
import { useEffect, useRef, type DependencyList, type RefObject } from 'react';
import uPlot from 'uplot';

const FALLBACK_WIDTH = 800;

/** Hands new data to a chart; by default uPlot's setData (a full redraw). */
export type Feed = (chart: uPlot, data: uPlot.AlignedData) => void;

/** A chart's options, with its own way of taking new data where it has one. */
export interface ChartBuild {
  options: uPlot.Options;
  feed: Feed;
}

const setData: Feed = (chart, data) => chart.setData(data);

function asBuild(built: uPlot.Options | ChartBuild): ChartBuild {
  return 'options' in built && 'feed' in built ? built : { options: built as uPlot.Options, feed: setData };
}

export function containerWidth(el: HTMLElement): number {
  return el.clientWidth || FALLBACK_WIDTH;
}

export function useUplot(
  container: RefObject<HTMLElement | null>,
  options: (width: number) => uPlot.Options | ChartBuild,
  data: uPlot.AlignedData,
  rebuildOn: DependencyList,
): RefObject<uPlot | null> {
  const chart = useRef<uPlot | null>(null);
  const latest = useRef({ options, data });
  const shown = useRef<uPlot.AlignedData | null>(null);
  const feed = useRef<Feed>(setData);

  useEffect(() => {
    latest.current = { options, data };
  });

  useEffect(() => {
    const el = container.current;
    if (!el) return;
    const { options: build, data: first } = latest.current;
    const { options: opts, feed: feedOf } = asBuild(build(containerWidth(el)));
    const instance = new uPlot(opts, first, el);
    chart.current = instance;
    feed.current = feedOf;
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
    // The caller names what needs a new instance; options and data are read through `latest`.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, rebuildOn);

  useEffect(() => {
    const instance = chart.current;
    if (!instance || shown.current === data) return;
    feed.current(instance, data);
    shown.current = data;
  }, [data]);

  return chart;
}

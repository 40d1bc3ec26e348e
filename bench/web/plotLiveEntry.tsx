// What the live plot benchmark loads into chromium: the plot panel mounted on
// its own, the store calls that feed it, and counters of the chart's work.
import { createRoot } from 'react-dom/client';
import { PlotPanel } from '../../web/views/plot/PlotPanel';
import { PLOT_REFRESH_MS } from '../../web/views/plot/plotMath';
import { addPlotChannel, appendPlotSample, getPlotColumns, getPlotSnapshot, nextPlotColor } from '../../web/views/plot/plotStore';

export { appendPlotSample, getPlotColumns };

/** Durations of the panel's refresh callbacks (its 120 ms timer), noted from the mount on. */
export const refreshTimes: number[] = [];

export function mountPlot(host: HTMLElement): void {
  const setIntervalBefore = window.setInterval.bind(window);
  window.setInterval = ((fn: () => void, ms?: number) =>
    setIntervalBefore(
      ms === PLOT_REFRESH_MS
        ? () => {
            const t0 = performance.now();
            fn();
            refreshTimes.push(performance.now() - t0);
          }
        : fn,
      ms,
    )) as typeof window.setInterval;
  createRoot(host).render(<PlotPanel />);
}

export function addChannels(n: number): string[] {
  for (let i = 0; i < n; i++) addPlotChannel({ tplId: 'bench', fieldId: `f${i}`, name: `ch${i}`, color: nextPlotColor() });
  return getPlotSnapshot().channels.map((c) => c.id);
}

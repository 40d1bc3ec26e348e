// What the live plot benchmark loads into chromium: the plot panel mounted on
// its own, the store calls that feed it, and counters of the chart's work.
import { createRoot } from 'react-dom/client';
import { PlotPanel } from '../../web/views/PlotPanel';
import { addPlotChannel, appendPlotSample, getPlotColumns, getPlotSnapshot, nextPlotColor } from '../../web/views/plotStore';

export { appendPlotSample, getPlotColumns };

export function mountPlot(host: HTMLElement): void {
  createRoot(host).render(<PlotPanel />);
}

export function addChannels(n: number): string[] {
  for (let i = 0; i < n; i++) addPlotChannel({ tplId: 'bench', fieldId: `f${i}`, name: `ch${i}`, color: nextPlotColor() });
  return getPlotSnapshot().channels.map((c) => c.id);
}

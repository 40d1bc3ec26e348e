// uPlot as the live plot benchmark loads it: each chart notes how long its
// setData calls and its draws take, and charts built are counted.
import uPlot from 'uplot/dist/uPlot.esm.js';

export interface ChartTimes {
  setData: number[];
  draw: number[];
  points: number[];
  builds: number;
}
export const chartTimes: ChartTimes = ((globalThis as { __chartTimes?: ChartTimes }).__chartTimes = {
  setData: [],
  draw: [],
  points: [],
  builds: 0,
});

function Timed(this: unknown, opts: uPlot.Options, data: uPlot.AlignedData, target: HTMLElement) {
  let drawStart = 0;
  const hooks = { ...(opts.hooks ?? {}) };
  hooks.drawClear = [() => void (drawStart = performance.now()), ...(hooks.drawClear ?? [])];
  hooks.draw = [...(hooks.draw ?? []), () => void chartTimes.draw.push(performance.now() - drawStart)];
  const u = new uPlot({ ...opts, hooks }, data, target);
  chartTimes.builds++;
  const setData = u.setData.bind(u);
  u.setData = (d: uPlot.AlignedData, reset?: boolean) => {
    const t0 = performance.now();
    setData(d, reset);
    chartTimes.setData.push(performance.now() - t0);
    chartTimes.points.push(d[0].length);
  };
  return u;
}
Object.assign(Timed, uPlot);
(Timed as unknown as { paths: unknown }).paths = uPlot.paths;
export default Timed as unknown as typeof uPlot;

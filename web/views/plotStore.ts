// The 2D plot's channels. Started once by the application root; it takes rows only while its panel is in the dock.
let started = false;

export function initPlotStore(): void {
  if (started) return;
  started = true;
}

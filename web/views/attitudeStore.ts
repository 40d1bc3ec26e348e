// The attitude view's angles. Started once by the application root; it takes rows only while its panel is in the dock.
let started = false;

export function initAttitude(): void {
  if (started) return;
  started = true;
}

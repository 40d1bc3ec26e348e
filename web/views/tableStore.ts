// The frame table's rows. Started once by the application root; it takes rows only while its panel is in the dock.
let started = false;

export function initTableStore(): void {
  if (started) return;
  started = true;
}

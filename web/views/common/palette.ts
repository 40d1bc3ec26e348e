// The colours given to new templates, fields and plot channels, in turn.
export const TEMPLATE_COLORS: readonly string[] = Object.freeze([
  '#4e9cef',
  '#3fb950',
  '#d29922',
  '#bc8cff',
  '#e5534b',
  '#39c5cf',
  '#f0883e',
  '#db61a2',
]);

/** The colour of the n-th new template, field or plot channel. */
export function paletteColor(n: number): string {
  return TEMPLATE_COLORS[((n % 8) + 8) % 8];
}

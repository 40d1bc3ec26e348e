// The layer of in-app floating widgets.
export function FloatingWidgets() {
  return null;
}

// The main window's end of the widget hub. Started once by the application root.
let started = false;

export function startWidgetHub(): void {
  if (started) return;
  started = true;
}

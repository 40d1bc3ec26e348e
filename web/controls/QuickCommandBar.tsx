// The quick-command bar between the console's log and its send bar; the saved
// commands it shows arrive with the command library.
export function QuickCommandBar() {
  return <div className="quick-command-bar" />;
}

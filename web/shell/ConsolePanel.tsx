export function ConsolePanel() {
  return (
    <div className="console-panel">
      <div className="quick-command-slot" />
    </div>
  );
}

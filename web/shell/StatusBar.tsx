export function StatusBar() {
  return <div className="status-bar" />;
}

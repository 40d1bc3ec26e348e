export function Toolbar() {
  return <div className="toolbar" />;
}

export function TitleBar() {
  return <div className="title-bar" />;
}

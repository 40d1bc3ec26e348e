// The control sidebar's width bounds and the handle that drags it.
export const SIDEBAR_WIDTH = { start: 190, min: 140, max: 420 } as const;

/** The sidebar's width handle: start width plus the pointer's horizontal movement, kept in bounds. */
export function SidebarHandle(props: { width: number; onWidth: (w: number) => void }) {
  return (
    <div
      className="sidebar-handle"
      data-testid="sidebar-handle"
      onMouseDown={(e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        const x0 = e.clientX;
        const w0 = props.width;
        const move = (ev: MouseEvent) => props.onWidth(Math.min(SIDEBAR_WIDTH.max, Math.max(SIDEBAR_WIDTH.min, w0 + ev.clientX - x0)));
        const up = () => {
          window.removeEventListener('mousemove', move);
          window.removeEventListener('mouseup', up);
        };
        window.addEventListener('mousemove', move);
        window.addEventListener('mouseup', up);
      }}
    />
  );
}

// The plot's context menu "图表设置": every view setting, the x source and the
// channels' visibility in submenus, and the one-off view commands.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { invokeAiScene } from '../../shell/common/assistantRequests';
import { FlyoutMenu } from '../../shell/ui/FlyoutMenu';
import { pick } from '../../shell/i18n';
import { togglePlotChannel, updatePlotSettings, type PlotChannel, type PlotSettings } from './plotStore';

export interface PlotMenuActions {
  fitOnce(): void;
  followNow(): void;
  fitYToView(): void;
  resetView(): void;
}

interface Props {
  x: number;
  y: number;
  zoom: number;
  follow: boolean;
  channels: readonly PlotChannel[];
  settings: PlotSettings;
  actions: PlotMenuActions;
  onClose(): void;
}

const dot = (on: boolean) => (on ? '● ' : '○ ');
const SUB_CLOSE_MS = 250;
const MENU_CLOSE_MS = 500;

export function PlotMenu(p: Props) {
  const ref = useRef<HTMLDivElement>(null);
  const xRow = useRef<HTMLDivElement>(null);
  const yRow = useRef<HTMLDivElement>(null);
  const [sub, setSub] = useState<{ which: 'x' | 'y'; pinned: boolean } | null>(null);
  const subTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const { settings: s, channels } = p;

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const w = el.offsetWidth;
    const h = el.offsetHeight;
    const vw = window.innerWidth / p.zoom;
    const vh = window.innerHeight / p.zoom;
    const left = Math.max(8, Math.min(p.x, vw - w - 8));
    const top = p.y + h > vh - 8 ? Math.max(8, vh - h - 8) : p.y;
    el.style.left = `${left}px`;
    el.style.top = `${top}px`;
  }, [p.x, p.y, p.zoom]);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (!(e.target as Element | null)?.closest?.('.ctx-menu')) p.onClose();
    };
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && p.onClose();
    const onWheel = () => p.onClose();
    window.addEventListener('mousedown', onDown, true);
    window.addEventListener('keydown', onKey);
    window.addEventListener('wheel', onWheel, true);
    return () => {
      window.removeEventListener('mousedown', onDown, true);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('wheel', onWheel, true);
      if (subTimer.current) clearTimeout(subTimer.current);
      if (closeTimer.current) clearTimeout(closeTimer.current);
    };
  }, [p]);

  const stay = () => {
    if (closeTimer.current) clearTimeout(closeTimer.current);
    closeTimer.current = null;
  };
  const leave = () => {
    stay();
    closeTimer.current = setTimeout(p.onClose, MENU_CLOSE_MS);
  };
  const keepSub = () => {
    stay();
    if (subTimer.current) clearTimeout(subTimer.current);
    subTimer.current = null;
  };
  const dropSub = () => {
    if (subTimer.current) clearTimeout(subTimer.current);
    subTimer.current = setTimeout(() => setSub((cur) => (cur?.pinned ? cur : null)), SUB_CLOSE_MS);
  };

  const item = (label: string, onClick: () => void, opts: { close?: boolean; title?: string } = {}) => (
    <div
      className="ctx-item"
      title={opts.title}
      onMouseEnter={() => setSub((cur) => (cur?.pinned ? cur : null))}
      onClick={() => {
        onClick();
        if (opts.close) p.onClose();
      }}
    >
      {label}
    </div>
  );
  const group = (title: string, children: ReactNode) => (
    <div className="ctx-group">
      <div className="ctx-title">{title}</div>
      {children}
    </div>
  );
  const row = (which: 'x' | 'y', rowRef: React.RefObject<HTMLDivElement | null>, label: string, value: string) => (
    <div
      ref={rowRef}
      className="ctx-item ctx-row"
      data-testid={`plot-menu-${which}`}
      onMouseEnter={() => {
        keepSub();
        setSub((cur) => (cur?.pinned && cur.which === which ? cur : { which, pinned: false }));
      }}
      onMouseLeave={dropSub}
      onClick={() => setSub((cur) => (cur?.which === which && cur.pinned ? null : { which, pinned: true }))}
    >
      <span className="ctx-item-l">{label}</span>
      <span className="ctx-cur">{value}</span>
      <span className="ctx-arrow">›</span>
    </div>
  );

  const xName =
    s.xSource === 'time'
      ? pick('时间', 'Time')
      : s.xSource === 'index'
        ? pick('序号', 'Index')
        : (channels.find((c) => `ch:${c.id}` === s.xSource)?.name ?? pick('时间', 'Time'));
  const shown = channels.filter((c) => c.visible).length;

  return createPortal(
    <div
      ref={ref}
      className="ctx-menu plot-menu"
      data-testid="plot-menu"
      style={{ left: p.x, top: p.y }}
      onMouseEnter={stay}
      onMouseLeave={leave}
      onContextMenu={(e) => e.preventDefault()}
    >
      <div className="ctx-title">{pick('图表设置', 'Chart settings')}</div>
      {group(
        pick('Y 轴', 'Y axis'),
        <>
          {item(dot(s.yMode === 'auto') + pick('自动范围', 'Automatic range'), () => updatePlotSettings({ yMode: 'auto' }))}
          {item(dot(s.yMode === 'zero') + pick('包含零点（对称）', 'Include zero (symmetric)'), () =>
            updatePlotSettings({ yMode: 'zero' }),
          )}
          {item(dot(s.yAuto) + pick('Y 轴随视野自动缩放', 'Y follows the view'), () => updatePlotSettings({ yAuto: !s.yAuto }))}
          {item(pick('Auto 自适应（X/Y 一步取景，执行一次）', 'Auto (fit X and Y once)'), p.actions.fitOnce)}
        </>,
      )}
      {group(
        'AI',
        <>
          {item(pick('AI 分析当前曲线', 'AI: analyse the curves'), () => invokeAiScene('analyzeCurve'), {
            title: pick(
              'AI 根据各通道统计特征总结趋势、诊断振荡/噪声并给出采样率建议',
              'The assistant sums up trends, spots oscillation or noise and suggests sample rates',
            ),
          })}
          {row('x', xRow, pick('X 轴源', 'X source'), xName)}
          {row('y', yRow, pick('Y 轴源（通道显隐）', 'Y sources (channels shown)'), `${shown}/${channels.length}`)}
        </>,
      )}
      {group(
        pick('绘图', 'Drawing'),
        <>
          {item(dot(s.lineStyle === 'linear') + pick('直线连接', 'Straight lines'), () => updatePlotSettings({ lineStyle: 'linear' }))}
          {item(dot(s.lineStyle === 'step') + pick('台阶（保持末值）', 'Steps (hold last value)'), () =>
            updatePlotSettings({ lineStyle: 'step' }),
          )}
          {item(dot(s.lineStyle === 'smooth') + pick('平滑样条', 'Smooth spline'), () => updatePlotSettings({ lineStyle: 'smooth' }))}
          {item(dot(s.plotMode === 'line') + pick('连线', 'Lines'), () => updatePlotSettings({ plotMode: 'line' }))}
          {item(dot(s.plotMode === 'points') + pick('仅画点', 'Points only'), () => updatePlotSettings({ plotMode: 'points' }))}
          <div className="ctx-item form-row">
            <span className="ctx-item-l">{pick('线宽', 'Line width')}</span>
            <select value={s.lineWidth} onChange={(e) => updatePlotSettings({ lineWidth: Number(e.target.value) as 1 | 2 | 3 })}>
              {[1, 2, 3].map((w) => (
                <option key={w} value={w}>{`${w}px`}</option>
              ))}
            </select>
          </div>
          {item(dot(s.grid) + pick('网格线', 'Grid lines'), () => updatePlotSettings({ grid: !s.grid }))}
        </>,
      )}
      {group(
        pick('视图', 'View'),
        <>
          {item(dot(s.cursorX) + pick('时间游标（垂直标尺 Δt）', 'Time cursors (vertical, Δt)'), () =>
            updatePlotSettings({ cursorX: !s.cursorX }),
          )}
          {item(dot(s.cursorY) + pick('幅值游标（水平标尺 ΔV）', 'Amplitude cursors (horizontal, ΔV)'), () =>
            updatePlotSettings({ cursorY: !s.cursorY }),
          )}
          {item(dot(p.follow) + pick('X 轴跟随最新', 'X follows the newest'), p.actions.followNow, { close: true })}
          {item(pick('Y 轴适配视野', 'Fit Y to view'), p.actions.fitYToView)}
          {item(pick('复位视图', 'Reset view'), p.actions.resetView)}
        </>,
      )}
      {sub && (
        <FlyoutMenu
          anchor={sub.which === 'x' ? xRow.current : yRow.current}
          zoom={p.zoom}
          minWidth={150}
          onArm={dropSub}
          onDisarm={keepSub}
        >
          {sub.which === 'x' ? (
            <>
              {[['time', pick('时间', 'Time')], ['index', pick('序号', 'Index')], ...channels.map((c) => [`ch:${c.id}`, c.name])].map(
                ([key, name]) => (
                  <div
                    key={key}
                    className="ctx-item"
                    onClick={() => {
                      updatePlotSettings({ xSource: key });
                      p.onClose();
                    }}
                  >
                    {dot(s.xSource === key) + name}
                  </div>
                ),
              )}
            </>
          ) : channels.length ? (
            channels.map((c) => (
              <div key={c.id} className="ctx-item" onClick={() => togglePlotChannel(c.id)}>
                <span className="plot-menu-dot" style={{ background: c.color, opacity: c.visible ? 1 : 0.3 }} /> {c.name}
              </div>
            ))
          ) : (
            <div className="ctx-item">{pick('暂无通道', 'No channels yet')}</div>
          )}
        </FlyoutMenu>
      )}
    </div>,
    document.body,
  );
}

// The measurement cursors' readout boxes over the plot area, each dragged by
// its header and kept where it was left across sessions, folded to one line
// over a small plot, and the hint shown while no line is placed.
import { useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { pick } from '../../shell/i18n';
import { formatPlotValue, formatPlotX } from './plotMath';
import {
  loadMeasureBoxPos,
  movedBoxPos,
  readoutLift,
  saveMeasureBoxPos,
  type BoxPos,
  type CursorKind,
  type MeasureReadout,
} from './plotCursors';

export interface PlotArea {
  left: number;
  top: number;
  width: number;
  height: number;
}

interface BoxProps {
  readout: MeasureReadout;
  area: PlotArea | null;
  zoom: number;
  timeAxis: boolean;
  /** how far the box is moved down (negative: up) from its place, to leave the other uncovered */
  lift: number;
  onClear(): void;
  /** after every layout of the box: its size or place may have changed */
  onLayout(): void;
}

const DEFAULT_GAP = 10;
// the least width a readout takes, however narrow the plot area
const BOX_NARROWEST = 120;
// the space left between the two readouts when one is moved off the other
const READOUT_GAP = 4;
// An unfolded readout takes at most these shares of the plot area's width and height (what does
// not fit scrolls inside it), however small the plot, and never less than its head line and one more.
const OPEN_WIDTH_SHARE = 0.5;
const OPEN_HEIGHT_SHARE = 0.35;
const OPEN_NARROWEST = 100;
const OPEN_LEAST_HEIGHT = 48;
const OPEN_WIDEST = 360;
// Below this plot area the full readouts would cover most of the chart, so they start folded
// to one line that lets the chart's clicks, drags and wheel through (only its buttons take
// clicks); unfolded they can be dragged aside.
const ROOMY_WIDTH = 520;
const ROOMY_HEIGHT = 360;

/** Whether the readouts start unfolded over a plot area of this size. */
export function roomyPlotArea(area: PlotArea | null): boolean {
  return !!area && area.width >= ROOMY_WIDTH && area.height >= ROOMY_HEIGHT;
}

function MeasureBox({ readout: r, area, zoom, timeAxis, lift, onClear, onLayout }: BoxProps) {
  const kind: CursorKind = r.mode;
  const [pos, setPos] = useState<BoxPos | null>(() => loadMeasureBoxPos(kind));
  const [unfolded, setUnfolded] = useState<boolean | null>(null);
  const open = unfolded ?? roomyPlotArea(area);
  const ref = useRef<HTMLDivElement>(null);
  const move = useRef<{ x: number; y: number; start: BoxPos; last: BoxPos | null } | null>(null);
  const fmt = (v: number | null) => (kind === 'x' ? formatPlotX(v, timeAxis) : formatPlotValue(v));
  useLayoutEffect(() => {
    onLayout();
  });

  const onDown = (e: ReactPointerEvent) => {
    if (e.button !== 0 || (e.target as Element).closest('button')) return;
    e.preventDefault();
    let start = pos;
    if (!start) {
      const el = ref.current;
      start = { l: DEFAULT_GAP, b: DEFAULT_GAP };
      if (el && area) {
        const box = el.getBoundingClientRect();
        const wrap = el.offsetParent?.getBoundingClientRect();
        if (wrap) start = { l: (box.left - wrap.left) / zoom - area.left, b: area.top + area.height - (box.bottom - wrap.top) / zoom };
      }
    }
    move.current = { x: e.clientX, y: e.clientY, start, last: null };
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
  };
  const onMove = (e: ReactPointerEvent) => {
    const m = move.current;
    if (!m) return;
    const next = movedBoxPos(m.start, (e.clientX - m.x) / zoom, (e.clientY - m.y) / zoom, area ? { w: area.width, h: area.height } : null);
    m.last = next;
    setPos(next);
  };
  const onEnd = () => {
    const m = move.current;
    move.current = null;
    if (m?.last) saveMeasureBoxPos(kind, m.last);
  };

  const base = area ?? { left: 0, top: 0, width: 0, height: 0 };
  const bottom = (p: number) => `calc(100% - ${base.top + base.height - p}px)`;
  const place = pos
    ? { left: base.left + pos.l, bottom: bottom(pos.b) }
    : kind === 'x'
      ? { left: base.left + DEFAULT_GAP, bottom: bottom(DEFAULT_GAP) }
      : { right: `calc(100% - ${base.left + base.width - DEFAULT_GAP}px)`, bottom: bottom(DEFAULT_GAP) };
  // an unfolded readout keeps to a corner of the plot area (its rows scroll), so the chart keeps
  // most of its room with both shown; folded it is one line, wrapping before the panel's edge
  const style = {
    ...place,
    ...(area
      ? open
        ? {
            minWidth: 0,
            maxWidth: Math.min(OPEN_WIDEST, Math.max(OPEN_NARROWEST, area.width * OPEN_WIDTH_SHARE)),
            maxHeight: Math.max(OPEN_LEAST_HEIGHT, area.height * OPEN_HEIGHT_SHARE),
          }
        : { maxWidth: Math.max(BOX_NARROWEST, area.width - 2 * DEFAULT_GAP) }
      : {}),
    ...(lift ? { transform: `translateY(${lift}px)` } : {}),
  };

  return (
    <div
      ref={ref}
      className={`plot-measure${kind === 'y' ? ' plot-measure-y' : ''}${open ? '' : ' folded'}${r.b === null ? ' lone' : ''}`}
      style={style}
      data-testid={`plot-measure-${kind}`}
      data-open={open ? 'true' : 'false'}
    >
      <div className="plot-measure-head pm-drag" onPointerDown={onDown} onPointerMove={onMove} onPointerUp={onEnd} onPointerCancel={onEnd}>
        <button
          type="button"
          className="pm-fold"
          data-testid={`plot-measure-${kind}-fold`}
          aria-expanded={open}
          title={open ? pick('收起读数（让出图表）', 'Fold the readout (frees the chart)') : pick('展开读数', 'Unfold the readout')}
          onClick={() => setUnfolded(!open)}
        >
          {open ? '▾' : '▸'}
        </button>
        <span>{kind === 'x' ? pick('时间游标', 'Time cursors') : pick('幅值游标', 'Amplitude cursors')}</span>
        <span className="pm-hint">
          {open
            ? kind === 'x'
              ? pick('拖动竖线 / 双击删除', 'drag a line / double-click removes')
              : pick('拖动横线 / 双击删除', 'drag a line / double-click removes')
            : ''}
        </span>
        <button
          type="button"
          className="pm-clear"
          onClick={onClear}
          title={
            kind === 'x'
              ? pick(
                  '清除时间游标（功能保持开启，在图上单击可重新铺设）',
                  'Clear the time cursors (they stay on: click the chart to place them again)',
                )
              : pick(
                  '清除幅值游标（功能保持开启，在图上单击可重新铺设）',
                  'Clear the amplitude cursors (they stay on: click the chart to place them again)',
                )
          }
        >
          {pick('清除', 'Clear')}
        </button>
      </div>
      <div className="pm-pos">
        <span className="pm-tag a">A</span>
        <span className="pm-coord" data-testid={`plot-measure-${kind}-a`}>
          {fmt(r.a)}
        </span>
        <span className="pm-tag b">B</span>
        {r.b === null ? (
          <i className="pm-coord">{pick('点击图表放置 B', 'click the chart to place B')}</i>
        ) : (
          <span className="pm-coord">{fmt(r.b)}</span>
        )}
        {!open && r.b !== null && (
          <span className="pm-coord pm-delta" data-testid={`plot-measure-${kind}-d`}>
            {kind === 'x' ? 'Δt = ' : 'ΔV = '}
            {fmt(r.d)}
          </span>
        )}
        {!open && kind === 'y' && r.focus && (
          <span className="pm-focus" title={r.focus.name}>
            <span className="tpl-dot" style={{ background: r.focus.color }} /> {r.focus.name}
          </span>
        )}
      </div>
      {open && r.b !== null && (
        <div className="plot-measure-dt" data-testid={`plot-measure-${kind}-d`}>
          {kind === 'x' ? 'Δt = ' : 'ΔV = '}
          {fmt(r.d)}
        </div>
      )}
      {open && kind === 'x' && r.rows.length > 0 && (
        <div className="plot-measure-grid">
          <span className="plot-measure-head-row" />
          <span className="plot-measure-head-row" />
          <span className="plot-measure-head-row">V@A</span>
          <span className="plot-measure-head-row">V@B</span>
          <span className="plot-measure-head-row">ΔV</span>
          {r.rows.map((row, i) => (
            <MeasureRowCells key={i} name={row.name} color={row.color} cells={[row.v1, row.v2, row.dv]} />
          ))}
        </div>
      )}
      {open && kind === 'y' && r.focus && (
        <div className="pm-focus">
          <span className="tpl-dot" style={{ background: r.focus.color }} title={r.focus.name} /> {r.focus.name}
        </div>
      )}
    </div>
  );
}

function MeasureRowCells(p: { name: string; color: string; cells: (number | null)[] }) {
  return (
    <>
      <span className="tpl-dot" style={{ background: p.color }} title={p.name} />
      <span className="pm-name" title={p.name}>
        {p.name}
      </span>
      <span className="pm-val">{formatPlotValue(p.cells[0])}</span>
      <span className="pm-val">{formatPlotValue(p.cells[1])}</span>
      <span className="pm-dv">{formatPlotValue(p.cells[2])}</span>
    </>
  );
}

export interface MeasureProps {
  readouts: { x: MeasureReadout | null; y: MeasureReadout | null };
  hint: { show: boolean; both: boolean };
  area: PlotArea | null;
  zoom: number;
  timeAxis: boolean;
  onClear(kind: CursorKind): void;
}

export function PlotMeasure(p: MeasureProps) {
  const colRef = useRef<HTMLDivElement>(null);
  // the amplitude readout's lift, in page pixels, and as last applied
  const [lift, setLift] = useState(0);
  const applied = useRef(0);
  applied.current = lift;
  // the time readout stays where it is; the amplitude readout moves off it vertically
  const relayout = () => {
    const col = colRef.current;
    const x = col?.querySelector<HTMLElement>('[data-testid="plot-measure-x"]');
    const y = col?.querySelector<HTMLElement>('[data-testid="plot-measure-y"]');
    if (!col || !x || !y) {
      setLift(0);
      return;
    }
    const shown = y.getBoundingClientRect();
    const offset = applied.current * p.zoom;
    const natural = { left: shown.left, right: shown.right, top: shown.top - offset, bottom: shown.bottom - offset };
    const dy = readoutLift(x.getBoundingClientRect(), natural, col.getBoundingClientRect(), READOUT_GAP * p.zoom);
    setLift(Math.round(dy / p.zoom));
  };
  return (
    <>
      {p.hint.show && (
        <div
          className="plot-cursor-hint"
          style={p.area ? { left: p.area.left + p.area.width / 2, top: p.area.top + 6 } : { left: '50%', top: 6 }}
          data-testid="plot-cursor-hint"
        >
          {pick('点击图表依次放置游标 ', 'Click the chart to place cursor ')}
          <b>A</b>
          {pick('、', ', ')}
          <b>B</b>
          {pick('；拖动线条微调，双击线条删除', '; drag a line to adjust, double-click a line to remove it')}
          {p.hint.both && pick('（时间游标=竖线，幅值游标=横线，同点铺设）', ' (time = vertical, amplitude = horizontal, placed together)')}
        </div>
      )}
      <div className="plot-measure-col" ref={colRef}>
        {p.readouts.x && (
          <MeasureBox
            readout={p.readouts.x}
            area={p.area}
            zoom={p.zoom}
            timeAxis={p.timeAxis}
            lift={0}
            onClear={() => p.onClear('x')}
            onLayout={relayout}
          />
        )}
        {p.readouts.y && (
          <MeasureBox
            readout={p.readouts.y}
            area={p.area}
            zoom={p.zoom}
            timeAxis={p.timeAxis}
            lift={lift}
            onClear={() => p.onClear('y')}
            onLayout={relayout}
          />
        )}
      </div>
    </>
  );
}

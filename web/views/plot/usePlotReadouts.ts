// The measurement cursors' readouts: recomputed when something they depend on
// changed, cleared per kind, and reset when a kind or stacking is switched.
import { useCallback, useEffect, useRef, useState } from 'react';
import { getPlotColumns, type PlotSettings } from './plotStore';
import { NO_CURSOR, amplitudeReadout, readoutKey, timeReadout, type CursorKind, type MeasureReadout } from './plotCursors';
import type { View } from './plotView';

export interface PlotReadouts {
  readouts: { x: MeasureReadout | null; y: MeasureReadout | null };
  /** whether a line of a kind that is on has been placed */
  placed: boolean;
  /** New readouts, shown only when something they depend on changed. */
  recompute(): void;
  clearCursor(kind: CursorKind): void;
}

export function usePlotReadouts(view: View, settings: PlotSettings): PlotReadouts {
  const [readouts, setReadouts] = useState<{ x: MeasureReadout | null; y: MeasureReadout | null }>({ x: null, y: null });
  const [placed, setPlaced] = useState(false);

  const recompute = useCallback(() => {
    const s = view.settings;
    const { x: cx, y: cy } = view.cursors;
    setPlaced((s.cursorX && (cx.a !== null || cx.b !== null)) || (s.cursorY && (cy.a !== null || cy.b !== null)));
    if (!view.chart || (!s.cursorX && !s.cursorY)) {
      if (view.readoutKey !== '') setReadouts({ x: null, y: null });
      view.readoutKey = '';
      return;
    }
    const all = getPlotColumns();
    const key = readoutKey({ x: s.cursorX, y: s.cursorY }, cx, cy, all.x.length);
    if (key === view.readoutKey) return;
    view.readoutKey = key;
    setReadouts({
      x: s.cursorX ? timeReadout(cx, view.channels, all) : null,
      y: s.cursorY ? amplitudeReadout(cy, view.channels, s.stack ? { maps: view.maps, bands: view.bands } : null) : null,
    });
  }, [view]);

  const clearCursor = (kind: CursorKind) => {
    view.cursors = { ...view.cursors, [kind]: NO_CURSOR };
    view.readoutKey = '-';
    view.chart?.redraw(false);
    recompute();
  };

  // switching a kind off clears its lines, stacking on or off the amplitude lines
  const prevSwitch = useRef({ cursorX: settings.cursorX, cursorY: settings.cursorY, stack: settings.stack, yAuto: settings.yAuto });
  useEffect(() => {
    const p = prevSwitch.current;
    if (p.cursorX && !settings.cursorX) view.cursors = { ...view.cursors, x: NO_CURSOR };
    if ((p.cursorY && !settings.cursorY) || p.stack !== settings.stack) view.cursors = { ...view.cursors, y: NO_CURSOR };
    prevSwitch.current = { cursorX: settings.cursorX, cursorY: settings.cursorY, stack: settings.stack, yAuto: settings.yAuto };
    view.chart?.redraw(false);
    recompute();
  }, [settings.cursorX, settings.cursorY, settings.stack, settings.yAuto, view, recompute]);

  return { readouts, placed, recompute, clearCursor };
}

// The 2D plot panel: the plot store's channels as live uPlot curves, fed on a
// 120 ms timer only while new samples arrived and the panel and page are on
// screen. Follows the newest data by default; wheel zoom per axis region,
// pan with the left button, box zoom with the middle button, Auto / Reset /
// Fit Y, a value tip, measurement cursors, and drops of legend fields from the
// templates panel. The chart's life, its refresh, the pointer and the readouts
// each live in their own module beside this one; this one puts them together.
import { useEffect, useRef, useState } from 'react';
import { useSettings } from '../../shell/settings/appSettings';
import { usePlotSnapshot } from './plotStore';
import { PlotMenu } from './PlotMenu';
import { PlotMeasure } from './PlotMeasure';
import { PlotToolbar } from './PlotToolbar';
import { PlotEmptyHint, PlotFollowChip } from './PlotChartNotes';
import { isTime, usePlotView } from './plotView';
import { plotViewActions } from './plotViewActions';
import { usePlotReadouts } from './usePlotReadouts';
import { usePlotChart } from './usePlotChart';
import { usePlotRefresh } from './usePlotRefresh';
import { usePlotFieldDrop } from './usePlotFieldDrop';
import './plot.css';

export function PlotPanel() {
  const { channels, settings } = usePlotSnapshot();
  const wrapRef = useRef<HTMLDivElement>(null);
  const [newPoints, setNewPoints] = useState(0);
  const [, setTick] = useState(0);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const zoom = (useSettings().zoom || 100) / 100;
  const { view, visRef } = usePlotView(channels, settings);
  const { readouts, placed, recompute, clearCursor } = usePlotReadouts(view, settings);

  // chips show rates: redraw once a second
  useEffect(() => {
    const t = setInterval(() => setTick((n) => n + 1), 1000);
    return () => clearInterval(t);
  }, []);

  const actions = plotViewActions(view, visRef, setNewPoints);
  const { chartRef, crossV, crossH, tipRef, area } = usePlotChart({ view, visRef, channels, settings, actions, recompute, setNewPoints });
  usePlotRefresh({ view, visRef, wrapRef, channels, actions, recompute, setNewPoints });
  const drop = usePlotFieldDrop();

  return (
    <div className="plot" data-testid="panel-plot2d">
      <PlotToolbar channels={channels} settings={settings} actions={actions} />
      <div
        ref={wrapRef}
        className={`plot-wrap${drop.dropping ? ' dropping' : ''}`}
        data-testid="plot-wrap"
        onDragOver={drop.onDragOver}
        onDragLeave={drop.onDragLeave}
        onDrop={drop.onDrop}
        onContextMenu={(e) => {
          if (!view.chart) return;
          e.preventDefault();
          setMenu({ x: e.clientX / zoom, y: e.clientY / zoom });
        }}
      >
        <div ref={chartRef} className="plot-chart" data-testid="plot-chart" />
        <div ref={crossV} className="plot-cross-v" />
        <div ref={crossH} className="plot-cross-h" />
        <div ref={tipRef} className="plot-hover-tip" data-testid="plot-tip" />
        {!channels.length && <PlotEmptyHint />}
        {view.chart && (
          <PlotMeasure
            readouts={readouts}
            hint={{ show: (settings.cursorX || settings.cursorY) && !placed, both: settings.cursorX && settings.cursorY }}
            area={area}
            zoom={zoom}
            timeAxis={isTime(settings)}
            onClear={clearCursor}
          />
        )}
        {newPoints > 0 && <PlotFollowChip newPoints={newPoints} onFollow={actions.followNow} />}
      </div>
      {menu && (
        <PlotMenu
          x={menu.x}
          y={menu.y}
          zoom={zoom}
          follow={view.follow}
          channels={channels}
          settings={settings}
          actions={{ fitOnce: actions.fitOnce, followNow: actions.followNow, fitYToView: actions.fitYToView, resetView: actions.resetView }}
          onClose={() => setMenu(null)}
        />
      )}
    </div>
  );
}

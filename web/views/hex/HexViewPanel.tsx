// The hex view: the stored stream on one canvas, 16 bytes a row anchored at
// the bottom on the view end, frame spans tinted by template and field, a drag
// selection kept in hexSelection, a context menu on it, Ctrl+F
// search and locate requests. The window of bytes and the redraw are in
// useHexWindow, the mouse in useHexPointer, the search in useHexSearch.
import { useState } from 'react';
import { translate, useLocale } from '../../shell/i18n';
import { Icon } from '../../shell/ui/icons';
import { findSpan, selectionHead } from './hexModel';
import { useRules } from '../templates/rulesStore';
import { useHexSelection } from './hexSelection';
import { HexCounters } from './HexCounters';
import { HexSearchBar } from './HexSearchBar';
import { HexSelectionMenu, type MenuPlace } from './HexSelectionMenu';
import { useHexPointer } from './useHexPointer';
import { useHexSearch } from './useHexSearch';
import { useHexWindow } from './useHexWindow';
import './hexview.css';

export { HexCounters };

export function HexViewPanel() {
  useLocale();
  const templates = useRules().templates;
  const hexSel = useHexSelection();
  const view = useHexWindow();
  const { st, follow, paused } = view;
  const [menu, setMenu] = useState<MenuPlace | null>(null);
  const search = useHexSearch(view, () => {
    if (menu !== null) setMenu(null);
  });
  const mouse = useHexPointer(view, setMenu);

  const status = hexSel
    ? `${translate('hx.selection')} ${hexSel.end - hexSel.start + 1} B：${selectionHead(hexSel.bytes, hexSel.end - hexSel.start + 1)}`
    : translate('hx.hint');

  return (
    <div className="hx hexview" data-testid="panel-hexview">
      <div className="hx-canvas-wrap" ref={view.wrapRef}>
        <canvas
          ref={view.canvasRef}
          className="hx-canvas"
          data-testid="hex-canvas"
          style={{ cursor: mouse.cursor }}
          onMouseDown={mouse.onMouseDown}
          onMouseMove={mouse.onMouseMove}
          onMouseUp={mouse.endDrag}
          onMouseLeave={mouse.endDrag}
          onContextMenu={mouse.onContextMenu}
        />
        <div className="hx-float">
          {!follow && (
            <button className="btn hx-follow" onClick={() => (view.setFollow(true), view.markDirty())}>
              {translate('hx.follow')}
            </button>
          )}
          <button
            className={`icon-btn${paused ? ' on' : ''}`}
            title={translate(paused ? 'hx.resume' : 'hx.pause')}
            aria-label={translate(paused ? 'hx.resume' : 'hx.pause')}
            onClick={view.togglePause}
          >
            <Icon name={paused ? 'play' : 'pause'} />
          </button>
          <button className="icon-btn" title={translate('hx.clear')} aria-label={translate('hx.clear')} onClick={() => void view.clear()}>
            <Icon name="trash" />
          </button>
        </div>
        {search.open && (
          <HexSearchBar
            inputRef={search.inputRef}
            text={search.text}
            onText={search.setText}
            onRun={() => void search.run()}
            hitView={search.hitView}
            onStep={search.step}
            err={search.err}
            onClose={search.close}
          />
        )}
      </div>
      <div className="hx-status">
        <span className="hx-status-left">{status}</span>
        <HexCounters />
      </div>
      {menu && hexSel && hexSel.end >= hexSel.start && (
        <HexSelectionMenu
          at={menu}
          sel={hexSel}
          templates={templates}
          spanAt={(off) => (st.win ? findSpan(st.win, off) : null)}
          onClose={() => setMenu(null)}
        />
      )}
    </div>
  );
}

// The tooltip over the cell under the pointer, refreshed with every paint.
import { pick } from '../../shell/i18n';
import { getFrameStats } from '../frames/frameStats';
import { canvasTooltipRows, placeTooltip, type TooltipRow } from './frameCanvasGestures';
import { hitTestCanvas } from './frameCanvasModel';
import { currentTemplate, frameOnScreen, type CanvasState } from './frameCanvasState';

/** The tooltip's rows as text nodes: names, units and device bytes never become markup. */
function fillTooltip(tip: HTMLElement, rows: readonly TooltipRow[]) {
  tip.replaceChildren();
  const span = (cls: string, text: string) => {
    const el = document.createElement('span');
    el.className = cls;
    el.textContent = text;
    return el;
  };
  for (const r of rows) {
    const line = document.createElement('div');
    line.className = 'fc-tip-row';
    if (r.kind === 'byte') {
      line.append(span('fc-tip-big', r.hex));
      if (r.dec !== null) line.append(span('fc-tip-l', pick('十进制', 'Decimal')), span('fc-tip-v', r.dec));
      if (r.ascii !== null) line.append(span('fc-tip-l', 'ASCII'), span('fc-tip-v', r.ascii));
    } else line.append(span('fc-tip-l', r.label), span('fc-tip-v', r.value));
    tip.append(line);
  }
}

/** Shows, fills and places the tooltip, or hides it; `tipKey` holds the rows last filled in. */
export function refreshCanvasTooltip(tip: HTMLElement | null, st: CanvasState, tipKey: { current: string }) {
  if (!tip) return;
  const at = st.hoverAt;
  const h = at && !st.drag && !st.thumb && !st.covered && st.layout ? hitTestCanvas(st.layout, st.cell, st.scroll, at.x, at.y) : null;
  if (!at || !h) {
    tip.hidden = true;
    tipKey.current = '';
    return;
  }
  const tpl = currentTemplate(st);
  const row = frameOnScreen(st, tpl).row;
  const rows = canvasTooltipRows(
    {
      t: tpl,
      kind: h.piece.block.kind,
      offset: h.offset,
      bytes: row ? (row.bytes ?? new Uint8Array(0)) : null,
      latest: getFrameStats().latest,
    },
    { pick },
  );
  const key = JSON.stringify(rows);
  if (key !== tipKey.current) {
    tipKey.current = key;
    fillTooltip(tip, rows);
  }
  tip.hidden = false;
  const pos = placeTooltip(at.x, at.y, tip.offsetWidth, tip.offsetHeight, st.w, st.h);
  tip.style.left = `${pos.left}px`;
  tip.style.top = `${pos.top}px`;
}

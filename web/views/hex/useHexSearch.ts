// The hex view's search bar: opened by Ctrl+F anywhere in the window while the view is in
// sight, and closed by Escape (which first calls onEscape, for the selection menu), a pattern
// searched with hex_search, its hits stepped through as locate requests and marked on the canvas.
import { useEffect, useRef, useState } from 'react';
import { rejectionMessage } from '../../shell/ipc/errors';
import { invoke } from '../../shell/ipc/ipc';
import { parseSearchPattern, SEARCH_BAD, SEARCH_NONE } from './hexModel';
import { requestLocate } from '../common/locateRequests';
import type { HexWindow } from './useHexWindow';
import { isPanelVisible } from '../../shell/common/panelPresence';

/** The hex view's dock panel id. */
export const HEX_PANEL_ID = 'hexview';

export interface HitView {
  index: number;
  count: number;
}

export function useHexSearch(view: HexWindow, onEscape: () => void) {
  const { st, markDirty } = view;
  const inputRef = useRef<HTMLInputElement>(null);
  const [open, setOpen] = useState(false);
  const [text, setText] = useState('');
  const [err, setErr] = useState<string | null>(null);
  const [hitView, setHitView] = useState<HitView | null>(null);

  const openRef = useRef(open);
  openRef.current = open;
  const escapeRef = useRef(onEscape);
  escapeRef.current = onEscape;

  const closeSearchState = () => {
    st.search = null;
    setHitView(null);
    markDirty();
  };

  const close = () => {
    setOpen(false);
    closeSearchState();
  };

  // Ctrl+F and Escape anywhere in the window. Ctrl+F belongs to the view only while the user
  // sees it: in a background tab the bar would open out of sight, and the words typed next
  // would go to whatever has the focus; the browser's own find takes the key then.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && (e.key === 'f' || e.key === 'F')) {
        if (!isPanelVisible(HEX_PANEL_ID)) return;
        e.preventDefault();
        setOpen(true);
        setTimeout(() => inputRef.current?.focus(), 0);
      } else if (e.key === 'Escape') {
        escapeRef.current();
        if (openRef.current) {
          setOpen(false);
          closeSearchState();
        }
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- set up once; closeSearchState only touches the view state
  }, []);

  const run = async () => {
    const pattern = parseSearchPattern(text);
    if (!pattern) {
      // the last result belongs to another pattern: it goes with the refusal
      closeSearchState();
      setErr(SEARCH_BAD);
      return;
    }
    try {
      const res = await invoke<{ seq: number }[]>('hex_search', { pattern });
      const hits = (Array.isArray(res) ? res : []).map((h) => Number(h.seq)).filter((n) => Number.isFinite(n));
      if (!hits.length) {
        st.search = null;
        setHitView(null);
        setErr(SEARCH_NONE);
        markDirty();
        return;
      }
      setErr(null);
      st.search = { hits, len: pattern.length, index: 0 };
      setHitView({ index: 0, count: hits.length });
      requestLocate(hits[0]);
    } catch (e) {
      closeSearchState();
      setErr(rejectionMessage(e));
    }
  };

  const step = (dir: 1 | -1) => {
    const s = st.search;
    if (!s) return;
    s.index = (s.index + dir + s.hits.length) % s.hits.length;
    setHitView({ index: s.index, count: s.hits.length });
    requestLocate(s.hits[s.index]);
  };

  return { inputRef, open, text, setText, err, hitView, run, step, close };
}

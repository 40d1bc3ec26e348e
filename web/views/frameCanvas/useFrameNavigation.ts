// Which template and which archived frame the canvas shows: following the newest
// frame, stepping through the archive, switching templates (also when the
// selection elsewhere picks another one).
import { useEffect } from 'react';
import { clearFrameArchive, getFrameArchive } from '../frames/frameArchive';
import { getSelection, setSelection } from '../templates/templateSelection';
import { stepPosition } from './frameCanvasModel';
import { currentTemplate, frameOnScreen, type CanvasState } from './frameCanvasState';

export function useFrameNavigation(st: CanvasState, selectedTpl: string | null, markDirty: () => void, rerender: () => void) {
  const switchTo = (id: string) => {
    st.chosen = id;
    st.following = true;
    st.position = 0;
    st.browsed = null;
    st.selection = null;
    st.scroll = 0;
    markDirty();
    rerender();
  };

  useEffect(() => {
    if (selectedTpl && selectedTpl !== currentTemplate(st)?.id) switchTo(selectedTpl);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only a selection made elsewhere switches; st and switchTo are the panel's own
  }, [selectedTpl]);

  const choose = (id: string) => {
    switchTo(id);
    if (getSelection()?.templateId !== id) setSelection({ kind: 'template', templateId: id });
  };

  const step = (delta: number) => {
    const list = getFrameArchive().list;
    const shown = frameOnScreen(st, currentTemplate(st));
    const pos = stepPosition(shown.row ? shown.pos : 0, delta, list.length);
    if (pos === null) return;
    st.following = false;
    st.position = pos;
    st.browsed = getFrameArchive().list.at(pos) ?? null;
    markDirty();
    rerender();
  };

  const follow = () => {
    st.following = true;
    st.position = 0;
    st.browsed = null;
    markDirty();
    rerender();
  };

  const clear = () => {
    clearFrameArchive();
    follow();
  };

  return { choose, step, follow, clear };
}

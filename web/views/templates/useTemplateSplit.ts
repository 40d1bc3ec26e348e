// The splitter between the template list and the field legend: the list's share
// of the panel height, dragged within bounds and kept in page storage.
import { useEffect, useState } from 'react';
import { readText, writeText } from '../../shell/storage';

export const SPLIT_KEY = 'vs.tplSplitPct';
export const SPLIT_MIN = 0.12;
export const SPLIT_MAX = 0.85;

/** The stored split fraction when it reads as a number within bounds. */
export function readSplit(text: string | null | undefined): number | null {
  if (text === null || text === undefined || text.trim() === '') return null;
  const v = Number(text);
  return Number.isFinite(v) && v >= SPLIT_MIN && v <= SPLIT_MAX ? v : null;
}

export const clampSplit = (v: number): number => Math.min(SPLIT_MAX, Math.max(SPLIT_MIN, v));

export function useTemplateSplit(panel: React.RefObject<HTMLDivElement | null>) {
  const [split, setSplit] = useState<number | null>(() => readSplit(readText(SPLIT_KEY)));

  useEffect(() => {
    if (split !== null) writeText(SPLIT_KEY, String(split));
  }, [split]);

  const startDrag = (e: React.MouseEvent) => {
    e.preventDefault();
    const y0 = e.clientY;
    const start = split ?? 0.4;
    const h = panel.current?.getBoundingClientRect().height || 400;
    const body = document.body.style;
    const saved = { cursor: body.cursor, userSelect: body.userSelect };
    body.cursor = 'row-resize';
    body.userSelect = 'none';
    const move = (ev: MouseEvent) => setSplit(clampSplit(start + (ev.clientY - y0) / h));
    const up = () => {
      body.cursor = saved.cursor;
      body.userSelect = saved.userSelect;
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };

  // without a fraction the list keeps its natural height up to 40 %: it does not shrink for a long legend
  const listStyle: React.CSSProperties =
    split !== null ? { flex: `0 0 ${split * 100}%`, maxHeight: 'none' } : { flex: '0 0 auto', maxHeight: '40%' };

  return { listStyle, startDrag, reset: () => setSplit(null) };
}

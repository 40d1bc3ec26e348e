// The hex view's per-redraw look-ups and the frame table's publication work:
// span and tint look-up for 60 visible rows with 200,000 spans held, and
// filter plus sort of 50,000 rows.
import { bench, describe } from 'vitest';
import type { FrameRow } from '../../web/shell/ipc/channelClient';
import { byteTint, findSpan, orderSpans, type FrameSpan } from '../../web/views/hex/hexModel';
import type { FrameTemplate } from '../../web/views/templates/ruleModel';
import { filterQuery, visibleTableRows } from '../../web/views/table/tableModel';
import { frameRow } from '../../web/tests/frameBatches';

const SPANS = 200_000;
const spans: FrameSpan[] = [];
// two templates alternating, received grouped by template
for (let i = 0; i < SPANS; i += 2) spans.push({ start: i * 16, len: 14, tplId: 'a', valid: true });
for (let i = 1; i < SPANS; i += 2) spans.push({ start: i * 16, len: 14, tplId: 'b', valid: i % 10 !== 1 });
const tpl: FrameTemplate = {
  id: 'a',
  name: 'A',
  color: '#4e9cef',
  enabled: true,
  boundary: { mode: 'fixedLength', headerBytes: [0xaa] },
  fields: [{ id: 'f', name: 'x', role: 'data', offset: 2, type: 'uint16', endian: 'little', color: '#3fb950' }],
};
const win = orderSpans(spans);

describe('hex view redraw look-ups', () => {
  bench('60 rows × 16 bytes: span, field and tint with 200,000 spans', () => {
    const first = SPANS * 8;
    for (let off = first; off < first + 960; off++) {
      const span = findSpan(win, off);
      byteTint(off, {
        span,
        tpl: span?.tplId === 'a' ? tpl : null,
        inHit: false,
        located: false,
        selected: false,
        currentHit: false,
        accent: '#4e9cef',
      });
    }
  });
  bench('ordering 200,000 spans of one fetch answer', () => {
    orderSpans(spans);
  });
});

const ROWS = 50_000;
const rows: FrameRow[] = [];
for (let i = 0; i < ROWS; i++)
  rows.push(
    frameRow({
      tplId: i % 3 ? 'a' : 'b',
      tplName: i % 3 ? '姿态' : '加速度',
      seq: i * 16,
      tsMs: 1_700_000_000_000 + i * 10,
      fields: [
        { id: 'roll', name: 'roll', raw: i, value: Math.sin(i) * 180, text: null },
        { id: 'pitch', name: 'pitch', raw: i, value: Math.cos(i) * 90, text: null },
      ],
    }),
  );
const collator = new Intl.Collator('zh');

describe('frame table publication', () => {
  bench('50,000 rows filtered by "roll" and sorted by a field', () => {
    visibleTableRows(rows, filterQuery('roll'), { key: 'roll', dir: -1 }, collator);
  });
  bench('50,000 rows filtered by a value and sorted by template', () => {
    visibleTableRows(rows, filterQuery('12.'), { key: 'tpl', dir: 1 }, collator);
  });
});

describe('frame table publication, parts', () => {
  bench('50,000 rows filtered by "roll" only', () => {
    visibleTableRows(rows, filterQuery('roll'), null, collator);
  });
  bench('50,000 rows sorted by a field only', () => {
    visibleTableRows(rows, '', { key: 'roll', dir: -1 }, collator);
  });
});

// The frame data stores under load: a fresh plot merge, the plot cache's
// per-refresh extension, the table store's flush and the archive's heap.
import v8 from 'node:v8';
import vm from 'node:vm';
import { bench, describe } from 'vitest';
import { setPanelPresence } from '../../web/shell/common/panelPresence';
import type { FrameRow } from '../../web/shell/ipc/channelClient';
import * as plot from '../../web/views/plot/plotStore';
import * as table from '../../web/views/table/tableStore';
import * as archive from '../../web/views/frames/frameArchive';
import { frameBatch, frameRow, numField } from '../../web/tests/frameBatches';

const CHANNELS = 8;
const TICK_MS = 120;

function plotChannels(): string[] {
  plot.clearPlotChannels();
  for (let i = 0; i < CHANNELS; i++) plot.addPlotChannel({ tplId: 't', fieldId: `f${i}`, name: `f${i}`, color: plot.nextPlotColor() });
  return plot.getPlotSnapshot().channels.map((c) => c.id);
}

/** n samples per channel at 1 kHz from time t0: one row per millisecond carrying every channel. */
function feed(ids: string[], n: number, t0: number): number {
  for (let k = 0; k < n; k++) {
    const t = t0 + k;
    for (let i = 0; i < ids.length; i++) plot.appendPlotSample(ids[i], t, Math.sin(t / 50 + i) * 100);
  }
  return t0 + n;
}

describe('plot store', () => {
  let source = 'time';
  bench(
    'fresh merge of 8 channels × 30,000 points',
    () => {
      // a changed x source makes the next build merge afresh
      source = source === 'time' ? 'index' : 'time';
      plot.updatePlotSettings({ xSource: source });
      plot.getPlotColumns();
    },
    { setup: () => void feed(plotChannels(), 30_000, 0), time: 2000 },
  );

  let ids: string[] = [];
  let clock = 0;
  bench(
    'cache extension per 120 ms refresh at 8 channels × 1 kHz',
    () => {
      clock = feed(ids, TICK_MS, clock);
      plot.getPlotColumns();
      // start over before the 30,000-point halving, which merges afresh on purpose
      if (clock > 25_000) {
        ids = plotChannels();
        clock = feed(ids, 2000, 0);
        plot.getPlotColumns();
      }
    },
    {
      setup: () => {
        ids = plotChannels();
        clock = feed(ids, 2000, 0);
        plot.getPlotColumns();
      },
      time: 2000,
    },
  );
});

describe('table store', () => {
  let seq = 0;
  const perFlush = (10_000 * table.TABLE_FLUSH_MS) / 1000;
  const batchOf = (n: number): FrameRow[] =>
    Array.from({ length: n }, () => frameRow({ tplId: 't', seq: seq++, fields: [numField('a', seq)] }));
  // the rows of one flush at 10,000 rows/s, in batches of 50 as the chunks bring them
  const batches = Array.from({ length: perFlush / 50 }, () => frameBatch(batchOf(50)));
  for (const limit of [table.DEFAULT_TABLE_MAX, table.MAX_TABLE_MAX]) {
    bench(
      `one flush of ${perFlush} rows (10,000 rows/s), limit ${limit}`,
      () => {
        for (const b of batches) table.takeTableBatch(b);
        table.flushTableRows();
      },
      {
        setup: () => {
          setPanelPresence([{ id: 'table', visible: true }]);
          table.setTableMaxRows(limit);
          for (let i = 0; i < limit / perFlush + 1; i++) {
            for (const b of batches) table.takeTableBatch(b);
            table.flushTableRows();
          }
        },
        time: 1000,
      },
    );
  }
});

describe('frame archive', () => {
  v8.setFlagsFromString('--expose-gc');
  const gc = vm.runInNewContext('gc') as () => void;
  const heap = () => {
    gc();
    gc();
    const m = process.memoryUsage();
    return m.heapUsed + m.arrayBuffers;
  };
  setPanelPresence([{ id: 'framecanvas', visible: true }]);
  archive.clearFrameArchive();
  const before = heap();
  let seq = 0;
  // 64-byte frames in batches of 64 until the byte limit, as decoded rows with fields
  while (archive.getFrameArchive().totalBytes + 64 * 64 <= archive.ARCHIVE_MAX_BYTES) {
    const rows = Array.from({ length: 64 }, () => {
      const r = frameRow({ tplId: `t${seq % 4}`, seq, len: 64, fields: [numField('a', seq), numField('b', -seq)] });
      seq += 64;
      return r;
    });
    archive.takeArchiveBatch(frameBatch(rows));
  }
  const held = archive.getFrameArchive().totalBytes;
  const used = heap() - before;
  process.stdout.write(
    `archive at its limit: ${archive.getArchiveStats().frames || archive.getFrameArchive().list.length} frames, ` +
      `${held} bytes counted, ${used} bytes of heap (${(used / held).toFixed(2)}×)\n`,
  );
  bench('append a batch of 64 frames of 64 bytes at the limit (trims now and then)', () => {
    const rows = Array.from({ length: 64 }, () => {
      const r = frameRow({ tplId: 't0', seq, len: 64 });
      seq += 64;
      return r;
    });
    archive.takeArchiveBatch(frameBatch(rows));
  });
});

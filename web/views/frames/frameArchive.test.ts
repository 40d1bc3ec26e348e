import { beforeEach, afterEach, describe, expect, it, vi } from 'vitest';
import type { FrameRow } from '../../shell/ipc/channelClient';
import { acceptChannel, frameBatch, frameRow, pushFrameBatch, settleChannel } from '../../tests/frameBatches';

type FA = typeof import('./frameArchive');
type PP = typeof import('../../shell/common/panelPresence');
let fa: FA;
let pp: PP;
let heard: number;
let seq = 0;

beforeEach(async () => {
  vi.useFakeTimers();
  vi.resetModules();
  seq = 0;
  acceptChannel();
  pp = await import('../../shell/common/panelPresence');
  fa = await import('./frameArchive');
  fa.initFrameArchive();
  fa.initFrameArchive();
  await settleChannel();
  heard = 0;
  fa.subscribeFrameArchive(() => heard++);
  pp.setPanelPresence([{ id: 'framecanvas', visible: false }]);
});

afterEach(() => vi.useRealTimers());

function rows(n: number, tplId = 'a', len = 8): FrameRow[] {
  return Array.from({ length: n }, () => {
    const r = frameRow({ tplId, seq, len });
    seq += len;
    return r;
  });
}

/** The archive as plain values: [tplId, seq, bytes] per frame. */
function held() {
  const { list, prefix } = fa.getFrameArchive();
  const out: [string, number, number, number[]][] = [];
  for (let i = 0; i < list.length; i++) {
    const r = list.at(i)!;
    out.push([r.tplId, r.seq, prefix[i], [...r.bytes!]]);
  }
  return out;
}

// Feeds batches directly: the trimming cases move megabytes, which the channel path only slows down.
const take = (r: FrameRow[], dropped = 0) => fa.takeArchiveBatch(frameBatch(r, { dropped }));

describe('frame archive', () => {
  it('archives valid rows with bytes through the channel, copying the bytes out of the message', () => {
    pushFrameBatch(
      frameBatch(
        [
          frameRow({ tplId: 'a', seq: 0, len: 3 }),
          frameRow({ tplId: 'a', seq: 3, valid: false }),
          frameRow({ tplId: 'b', seq: 11, bytes: undefined }),
          frameRow({ tplId: 'b', seq: 12, len: 2 }),
        ],
        { dropped: 4 },
      ),
    );
    expect(held()).toEqual([
      ['a', 0, 0, [0, 1, 2]],
      ['b', 12, 3, [12, 13]],
    ]);
    expect(fa.getFrameArchive().totalBytes).toBe(5);
    expect([...fa.getArchiveCounts()]).toEqual([
      ['a', 1],
      ['b', 1],
    ]);
    expect(fa.getLatestArchivedIndex('b')).toBe(1);
    expect(fa.getLatestArchivedFrame('b')).toMatchObject({ tplId: 'b', seq: 12, len: 2, valid: true });
    expect(fa.getLatestArchivedFrame('b')).toBe(fa.getLatestArchivedFrame('b'));
    expect(fa.getLatestArchivedIndex('zz')).toBe(-1);
    expect(fa.getLatestArchivedFrame('zz')).toBeNull();
    vi.advanceTimersByTime(100);
    expect(fa.getArchiveStats()).toEqual({ frames: 2, bytes: 5, dropped: 4, skipped: 0, rev: 1 });
  });

  it('copies the bytes, so the message buffer is not kept', () => {
    const r = frameRow({ tplId: 'a', seq: 0, len: 4 });
    take([r]);
    r.bytes!.fill(0xee);
    expect([...fa.getFrameArchive().list.at(0)!.bytes!]).toEqual([0, 1, 2, 3]);
    expect(fa.getFrameArchive().list.at(0)!.bytes!.buffer).not.toBe(r.bytes!.buffer);
  });

  it('ignores batches while no frame canvas exists, dropped counter included', () => {
    pp.setPanelPresence([]);
    take(rows(3), 9);
    vi.advanceTimersByTime(500);
    expect(fa.getArchiveStats()).toEqual({ frames: 0, bytes: 0, dropped: 0, skipped: 0, rev: 0 });
    expect(heard).toBe(0);
  });

  it('a batch of unarchivable rows still takes dropped and notifies; bursts fold into one notification', () => {
    take([frameRow({ tplId: 'a', valid: false })], 7);
    vi.advanceTimersByTime(50);
    take([frameRow({ tplId: 'a', bytes: new Uint8Array(0) })], 8);
    expect(heard).toBe(0);
    vi.advanceTimersByTime(50);
    expect(heard).toBe(1);
    expect(fa.getArchiveStats()).toEqual({ frames: 0, bytes: 0, dropped: 8, skipped: 0, rev: 1 });
    vi.advanceTimersByTime(500);
    expect(heard).toBe(1);
  });

  it('holds 4 MiB exactly; one byte more trims to 3 MiB in one step', () => {
    take(rows(4096, 'a', 1024)); // 4,194,304 bytes
    expect(fa.getFrameArchive().totalBytes).toBe(4_194_304);
    expect(fa.getArchiveCounts().get('a')).toBe(4096);
    take(rows(1, 'b', 1));
    const { totalBytes, prefix, list } = fa.getFrameArchive();
    expect(totalBytes).toBe(3_144_705); // 3071 frames of 1 KiB and the new byte
    expect(list.length).toBe(3072);
    expect(prefix[0]).toBe(1025 * 1024); // positions are not renumbered
    expect(fa.getArchiveCounts().get('a')).toBe(3071);
    expect(fa.getLatestArchivedIndex('a')).toBe(3070);
    expect(fa.getLatestArchivedIndex('b')).toBe(3071);
    expect([...list.at(0)!.bytes!.subarray(0, 2)]).toEqual([(1025 * 1024) & 0xff, (1025 * 1024 + 1) & 0xff]);
  });

  it('the frame target wins when it needs more frames removed', () => {
    take(rows(200_000, 'a', 1));
    expect(fa.getFrameArchive().list.length).toBe(200_000);
    take(rows(1, 'a', 1));
    expect(fa.getFrameArchive().list.length).toBe(150_000);
    expect(fa.getFrameArchive().totalBytes).toBe(150_000);
    expect(fa.getFrameArchive().list.at(0)!.seq).toBe(50_001);
  });

  it('a template whose frames were all trimmed reads 0, −1 and null until its next frame', () => {
    take(rows(2, 'old', 1024));
    const kept = fa.getLatestArchivedFrame('old')!;
    take(rows(4096, 'a', 1024));
    expect(fa.getArchiveCounts().get('old')).toBe(0);
    expect(fa.getLatestArchivedIndex('old')).toBe(-1);
    expect(fa.getLatestArchivedFrame('old')).toBeNull();
    expect([...kept.bytes!.subarray(0, 3)]).toEqual([0, 1, 2]); // a row read earlier keeps its bytes
    take(rows(1, 'old', 4));
    expect(fa.getLatestArchivedIndex('old')).toBe(fa.getFrameArchive().list.length - 1);
    expect(fa.getArchiveCounts().get('old')).toBe(1);
  });

  it('clear empties everything and notifies at once; a pending timer still notifies', () => {
    take(rows(3), 5);
    fa.clearFrameArchive();
    expect(heard).toBe(1);
    expect(fa.getArchiveStats()).toEqual({ frames: 0, bytes: 0, dropped: 0, skipped: 0, rev: 1 });
    expect(fa.getFrameArchive().list.length).toBe(0);
    expect(fa.getArchiveCounts().size).toBe(0);
    vi.advanceTimersByTime(100);
    expect(heard).toBe(2);
    take(rows(1));
    expect(held()).toEqual([['a', 24, 0, [24, 25, 26, 27, 28, 29, 30, 31]]]);
  });
});

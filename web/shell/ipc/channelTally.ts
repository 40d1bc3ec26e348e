// What this page got on the channel against what the back end says it sent: the back end's
// totals (kind 4) come only after it had to drop messages for a slow page (and once when the
// channel is registered), behind every message they count, so what they count beyond what
// arrived was missed. Its previews (kind 6, the same totals written ahead of what still waits
// for the page) count messages yet to arrive: they say only how far the figures will get
// (every count is monotone within a registration), never what was missed.
import type { ChannelTotals, FrameBatch } from './busDecode';

export interface TemplateMissed {
  ok: number;
  err: number;
}

/** What more was missed since the previous totals. */
export interface MissedDelta {
  frames: number;
  rxBytes: number;
  txBytes: number;
  templates: Readonly<Record<string, TemplateMissed>>;
}

/**
 * How far the newest preview is ahead of what this registration's messages told so far
 * (arrived, or missed as in-order totals said): shown on top of the page's own counts, it
 * makes each figure max(in-order, preview) whatever the views' clears reset.
 */
export interface Ahead {
  rxBytes: number;
  txBytes: number;
  templates: Readonly<Record<string, TemplateMissed>>;
}

/** `base` with `more` added to each template's counts; neither is altered. */
export function addTemplateCounts(
  base: Readonly<Record<string, TemplateMissed>>,
  more: Readonly<Record<string, TemplateMissed>>,
): Record<string, TemplateMissed> {
  const sum: Record<string, TemplateMissed> = { ...base };
  for (const [id, d] of Object.entries(more)) {
    const was = sum[id] ?? { ok: 0, err: 0 };
    sum[id] = { ok: was.ok + d.ok, err: was.err + d.err };
  }
  return sum;
}

export const NOT_AHEAD: Ahead = Object.freeze({ rxBytes: 0, txBytes: 0, templates: Object.freeze({}) });

export function sameAhead(a: Ahead, b: Ahead): boolean {
  if (a === b) return true;
  if (a.rxBytes !== b.rxBytes || a.txBytes !== b.txBytes) return false;
  const ka = Object.keys(a.templates);
  if (ka.length !== Object.keys(b.templates).length) return false;
  return ka.every((id) => b.templates[id] && a.templates[id].ok === b.templates[id].ok && a.templates[id].err === b.templates[id].err);
}

interface Counts {
  rx: number;
  tx: number;
  ok: Map<string, number>;
  err: Map<string, number>;
}

const fresh = (): Counts => ({ rx: 0, tx: 0, ok: new Map(), err: new Map() });

export class ChannelTally {
  private registration = -1;
  private got = fresh();
  // Missed so far on this registration; never lowered (a totals message may be written just
  // before the last message it does not count arrives).
  private missed = fresh();
  private preview: ChannelTotals | null = null;

  countFrames(batch: FrameBatch): void {
    for (const r of batch.rows) {
      const m = r.valid ? this.got.ok : this.got.err;
      m.set(r.tplId, (m.get(r.tplId) ?? 0) + 1);
    }
  }

  countRx(n: number): void {
    this.got.rx += n;
  }

  countTx(n: number): void {
    this.got.tx += n;
  }

  /** Takes a preview of this registration's totals (false for another registration's: nothing to compare it with). */
  takePreview(p: ChannelTotals): boolean {
    if (p.registration !== this.registration) return false;
    this.preview = p;
    return true;
  }

  /** How far the newest preview is ahead; NOT_AHEAD once what arrived in order has caught up with it. */
  ahead(): Ahead {
    const p = this.preview;
    if (!p) return NOT_AHEAD;
    const over = (preview: number, got: number, missed: number) => Math.max(0, preview - got - missed);
    const rxBytes = over(p.rxBytes, this.got.rx, this.missed.rx);
    const txBytes = over(p.txBytes, this.got.tx, this.missed.tx);
    const templates: Record<string, TemplateMissed> = {};
    let any = rxBytes > 0 || txBytes > 0;
    for (const tpl of p.templates) {
      const ok = over(tpl.ok, this.got.ok.get(tpl.id) ?? 0, this.missed.ok.get(tpl.id) ?? 0);
      const err = over(tpl.err, this.got.err.get(tpl.id) ?? 0, this.missed.err.get(tpl.id) ?? 0);
      if (ok || err) {
        templates[tpl.id] = { ok, err };
        any = true;
      }
    }
    if (!any) {
      this.preview = null;
      return NOT_AHEAD;
    }
    return { rxBytes, txBytes, templates };
  }

  /** Takes the back end's totals; returns what more was missed. */
  takeTotals(t: ChannelTotals): MissedDelta {
    let lost = NOT_AHEAD;
    if (t.registration !== this.registration) {
      // What a preview of the registration before counted beyond what arrived will never
      // come (the connection it waited on is gone): missed.
      lost = this.ahead();
      // The first totals of a registration come before anything sent on it.
      this.registration = t.registration;
      this.got = fresh();
      this.missed = fresh();
      this.preview = null;
    }
    const delta = this.missedSince(t);
    if (lost === NOT_AHEAD) return delta;
    for (const d of Object.values(lost.templates)) delta.frames += d.ok + d.err;
    const templates = addTemplateCounts(delta.templates, lost.templates);
    return { ...delta, rxBytes: delta.rxBytes + lost.rxBytes, txBytes: delta.txBytes + lost.txBytes, templates };
  }

  private missedSince(t: ChannelTotals): MissedDelta {
    const raise = (was: number, now: number) => Math.max(was, now);
    const rx = raise(this.missed.rx, t.rxBytes - this.got.rx);
    const tx = raise(this.missed.tx, t.txBytes - this.got.tx);
    const delta: MissedDelta = { frames: 0, rxBytes: rx - this.missed.rx, txBytes: tx - this.missed.tx, templates: {} };
    this.missed.rx = rx;
    this.missed.tx = tx;
    const templates: Record<string, TemplateMissed> = {};
    for (const tpl of t.templates) {
      const ok = raise(this.missed.ok.get(tpl.id) ?? 0, tpl.ok - (this.got.ok.get(tpl.id) ?? 0));
      const err = raise(this.missed.err.get(tpl.id) ?? 0, tpl.err - (this.got.err.get(tpl.id) ?? 0));
      const d = { ok: ok - (this.missed.ok.get(tpl.id) ?? 0), err: err - (this.missed.err.get(tpl.id) ?? 0) };
      this.missed.ok.set(tpl.id, ok);
      this.missed.err.set(tpl.id, err);
      if (d.ok || d.err) {
        templates[tpl.id] = d;
        delta.frames += d.ok + d.err;
      }
    }
    delta.templates = templates;
    return delta;
  }
}

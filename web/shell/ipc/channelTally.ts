// What this page got on the channel against what the back end says it sent: the back end's
// totals (kind 4) come only after it had to drop messages for a slow page (and once when the
// channel is registered), behind every message they count, so what they count beyond what
// arrived was missed.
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

  /** Takes the back end's totals; returns what more was missed. */
  takeTotals(t: ChannelTotals): MissedDelta {
    if (t.registration !== this.registration) {
      // The first totals of a registration come before anything sent on it.
      this.registration = t.registration;
      this.got = fresh();
      this.missed = fresh();
    }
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

// The console's data path: a bounded queue filled by the channel handlers and
// a flush that formats the queue and appends it to a bounded view. Nothing
// here touches the document per chunk.
import { bytesToSpacedHex, formatClock, joinLineEnds, splitStamps } from './consoleFormat';

export const SUMMARY_THRESHOLD = 512;
export const SUMMARY_HEAD = 64;
export const QUEUE_MAX = 2000;
export const VIEW_MAX_NODES = 400;

export interface ConsoleItem {
  kind: 'rx' | 'tx';
  bytes: Uint8Array;
  ts: number;
  /** the full length when bytes holds only the head of a large chunk */
  summary?: number;
}

export interface FeedSettings {
  mode: 'ascii' | 'hex';
  timestamps: boolean;
  showRx: boolean;
  showTx: boolean;
}

/** A queue item for a chunk: a copy of small chunks, the head and the length of large ones. */
export function makeItem(kind: 'rx' | 'tx', bytes: Uint8Array, ts: number): ConsoleItem {
  if (bytes.length > SUMMARY_THRESHOLD) return { kind, bytes: bytes.slice(0, SUMMARY_HEAD), ts, summary: bytes.length };
  // the channel's bytes are views into the message buffer: keep a copy, not the buffer
  return { kind, bytes: bytes.slice(), ts };
}

export class ConsoleFeed {
  private queue: ConsoleItem[] = [];
  private omitted = 0;
  private decoder = new TextDecoder('utf-8');
  // the received text shown last ended in a CR: an LF opening the next is part of its line end
  private afterCr = false;
  // the received text shown last was hex pairs: the next chunk's stamp or pairs must not run into them
  private hexOpen = false;

  constructor(private readonly settings: () => FeedSettings) {}

  push(item: ConsoleItem): void {
    this.queue.push(item);
    // trimmed in batches so a flood while paused costs no shifting per item
    if (this.queue.length >= QUEUE_MAX * 2) this.trim();
  }

  private trim(): void {
    const extra = this.queue.length - QUEUE_MAX;
    if (extra > 0) {
      this.queue.splice(0, extra);
      this.omitted += extra;
    }
  }

  get size(): number {
    return Math.min(this.queue.length, QUEUE_MAX);
  }

  get omittedCount(): number {
    return this.omitted + Math.max(0, this.queue.length - QUEUE_MAX);
  }

  /** Empties the queue and starts a new decoder. */
  clear(): void {
    this.queue = [];
    this.omitted = 0;
    this.resetDecoder();
  }

  resetDecoder(): void {
    this.decoder = new TextDecoder('utf-8');
    this.afterCr = false;
    this.hexOpen = false;
  }

  private format(bytes: Uint8Array, mode: 'ascii' | 'hex'): string {
    return mode === 'hex' ? bytesToSpacedHex(bytes) : this.decoder.decode(bytes, { stream: true });
  }

  /** The texts of the whole queue, one per item that shows, after the omitted notice; empties the queue. */
  take(): string[] {
    this.trim();
    const items = this.queue;
    this.queue = [];
    const out: string[] = [];
    if (this.omitted > 0) {
      out.push(`… 已省略 ${this.omitted} 段（面板暂停/隐藏中）…\n`);
      this.omitted = 0;
    }
    const s = this.settings();
    for (const it of items) {
      if (it.kind === 'tx') {
        if (!s.showTx) continue;
        const f = this.format(it.bytes, s.mode);
        const body = it.summary !== undefined ? ` ⇥ 二进制 ${it.summary} B（头部 ${f}… 详情见 Hex 数据流）` : ` ${f}`;
        out.push((this.hexOpen ? ' ' : '') + (s.timestamps ? `[TX ${formatClock(it.ts)}]` : '[TX]') + body + '\n');
        this.hexOpen = false;
      } else {
        if (!s.showRx) continue;
        let f = this.format(it.bytes, s.mode);
        if (s.mode === 'ascii') {
          const lines = joinLineEnds(f, this.afterCr);
          f = lines.text;
          this.afterCr = lines.endsInCr;
        }
        const body = it.summary !== undefined ? `⇥ 二进制 ${it.summary} B（头部 ${f}… 详情见 Hex 数据流）` : f;
        if (!body) continue;
        out.push((this.hexOpen ? ' ' : '') + (s.timestamps ? `[${formatClock(it.ts)}] ` : '') + body);
        this.hexOpen = s.mode === 'hex';
      }
    }
    return out;
  }
}

/** Appends texts to the view, stamps as their own elements, keeping at most 400 nodes; true when anything was added. */
export function appendToView(view: HTMLElement, texts: string[]): boolean {
  const doc = view.ownerDocument;
  const nodes: Node[] = [];
  for (const t of texts) {
    for (const p of splitStamps(t)) {
      if (p.stamp) {
        const el = doc.createElement('span');
        el.className = 'console-ts';
        el.textContent = p.text;
        nodes.push(el);
      } else nodes.push(doc.createTextNode(p.text));
    }
  }
  if (nodes.length === 0) return false;
  // the same end state as trimming after every item, with one pass over the view
  if (nodes.length >= VIEW_MAX_NODES) {
    view.replaceChildren(...nodes.slice(nodes.length - VIEW_MAX_NODES));
  } else {
    const frag = doc.createDocumentFragment();
    for (const n of nodes) frag.appendChild(n);
    view.appendChild(frag);
    let excess = view.childNodes.length - VIEW_MAX_NODES;
    while (excess-- > 0 && view.firstChild) view.removeChild(view.firstChild);
  }
  return true;
}

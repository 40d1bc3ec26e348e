// The tasks of a page's main thread, read off a browser trace: how long each
// ran from its start to its end, and how much of that was the engine's full
// collection of the page's heap. The engine ends a full collection on the
// page's thread inside whatever task is running; how long that takes depends
// on how much the page holds and on how much of the marking the engine's own
// threads got done before, which on a machine of two cores is little: there a
// page holding a drawn 2 MB reply has such pauses of 150–950 ms, landing in a
// task at random. The young generation's collections stay in the task: they
// follow what the page allocates. The test's own looks at the page (its
// debugging-protocol calls) run as tasks on that thread too; they are left out.
import type { Browser, Page } from 'playwright-core';

interface TraceEvent {
  name: string;
  cat?: string;
  ph: string;
  pid: number;
  tid: number;
  ts: number;
  dur?: number;
  args?: { name?: string; chrome_mojo_event_info?: { mojo_interface_tag?: string } };
}

export interface Task {
  /** page time of its start */
  at: number;
  /** ms from its start to its end */
  length: number;
  /** ms of that in the engine's full collections */
  collecting: number;
}

export interface PageTasks {
  /** The page's tasks that started between `from` and `to` (page time). */
  between(from: number, to: number): Task[];
}

export interface TaskTrace {
  /** Ends the trace; the page's tasks while it ran. */
  stop(): Promise<PageTasks>;
}

const RUN_TASK = 'ThreadControllerImpl::RunTask';
const GC_CATEGORY = 'disabled-by-default-v8.gc';
// the pause of a full (mark-compact) collection on the thread
const FULL_COLLECTION = 'V8.GC_MARK_COMPACTOR';

// the browsers tracing now: a test that failed before it stopped its trace leaves it running
const tracing = new WeakSet<Browser>();

/** Starts tracing the page's main thread (a browser traces one page at a time: a trace left running is dropped). */
export async function traceTasks(browser: Browser, page: Page): Promise<TaskTrace> {
  if (tracing.has(browser)) await browser.stopTracing();
  await browser.startTracing(page, { categories: ['toplevel', 'blink.user_timing', GC_CATEGORY] });
  tracing.add(browser);
  // a mark ties the trace's clock to the page's: its trace time and its page time
  const mark = `page-tasks-${Date.now()}`;
  const markedAt = await page.evaluate((m) => performance.mark(m).startTime, mark);
  return {
    async stop() {
      tracing.delete(browser);
      const events = (JSON.parse((await browser.stopTracing()).toString()) as { traceEvents: TraceEvent[] }).traceEvents;
      const m = events.find((e) => e.name === mark && e.cat === 'blink.user_timing');
      if (!m) throw new Error('the trace holds no mark of the page');
      const main = events.find((e) => e.ph === 'M' && e.name === 'thread_name' && e.pid === m.pid && e.args?.name === 'CrRendererMain');
      if (!main) throw new Error('the trace names no main thread of the page');
      const onMain = events.filter((e) => e.ph === 'X' && e.pid === m.pid && e.tid === main.tid && e.dur !== undefined);
      const runs = onMain.filter((e) => e.name === RUN_TASK).sort((a, b) => a.ts - b.ts);
      const probes = onMain.filter((e) => e.args?.chrome_mojo_event_info?.mojo_interface_tag === 'blink.mojom.DevToolsSession');
      const collections = onMain.filter((e) => e.name === FULL_COLLECTION);
      // the events that start within a task (each list sorted by start)
      const within = (list: TraceEvent[], t: TraceEvent) => {
        let lo = 0;
        let hi = list.length;
        while (lo < hi) {
          const mid = (lo + hi) >> 1;
          if (list[mid].ts < t.ts) lo = mid + 1;
          else hi = mid;
        }
        const out: TraceEvent[] = [];
        for (let i = lo; i < list.length && list[i].ts < t.ts + t.dur!; i++) out.push(list[i]);
        return out;
      };
      probes.sort((a, b) => a.ts - b.ts);
      collections.sort((a, b) => a.ts - b.ts);
      const shift = m.ts / 1000 - markedAt;
      const tasks: Task[] = runs
        .filter((t) => within(probes, t).length === 0)
        .map((t) => ({
          at: t.ts / 1000 - shift,
          length: t.dur! / 1000,
          // one thread's full collections follow one another; one still running at the task's end counts up to it
          collecting: within(collections, t).reduce((sum, c) => sum + Math.min(c.ts + c.dur!, t.ts + t.dur!) - c.ts, 0) / 1000,
        }));
      return { between: (from, to) => tasks.filter((t) => t.at >= from && t.at <= to) };
    },
  };
}

/** The longest work of the page's own in the tasks (each task's length less its full collections), and the longest such collection. */
export function longestOf(tasks: Task[]): { work: number; collecting: number } {
  return tasks.reduce(
    (most, t) => ({ work: Math.max(most.work, t.length - t.collecting), collecting: Math.max(most.collecting, t.collecting) }),
    { work: 0, collecting: 0 },
  );
}

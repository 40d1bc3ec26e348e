import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FrameBatch } from '../../shell/ipc/channelClient';
import { beepSettings } from '../beep';
import { isScriptEntryName, scriptParameters } from './scriptNames';
import { InProcessWorker } from '../../tests/inProcessWorker';

const frameHandlers = vi.hoisted(() => new Set<(b: FrameBatch) => void>());
vi.mock('../../shell/ipc/channelClient', () => ({
  subscribeFrames: (h: (b: FrameBatch) => void) => {
    frameHandlers.add(h);
    return () => frameHandlers.delete(h);
  },
}));
vi.mock('../../shell/ipc/ipc', async () => (await import('../../tests/ipcMock')).withShell({ messages: true }));

type RT = typeof import('./scriptRuntime');
let rt: RT;
let sh: typeof import('../../tests/ipcMock');
let controls: typeof import('../cards/controlPages');
let variables: typeof import('../../views/templates/variables');
let review: typeof import('./scriptReview');

const sent: [string, string][] = [];
const fns = {
  send: vi.fn(async (text: string, mode: string) => {
    sent.push([text, mode]);
  }),
  beep: vi.fn(),
};
const logs = () => sh.ipcMock.emitted.filter((e) => e.event === 'script:log').map((e) => (e.payload as { text: string }).text);
const run = (script: string, entries: { name: string; value: unknown }[] = []) => rt.runScript(script, fns, entries);

beforeEach(async () => {
  vi.useFakeTimers();
  localStorage.clear();
  frameHandlers.clear();
  vi.resetModules();
  sh = await import('../../tests/ipcMock');
  sh.ipcMock.reset();
  sh.dialogs.reset();
  rt = await import('./scriptRuntime');
  controls = await import('../cards/controlPages');
  variables = await import('../../views/templates/variables');
  review = await import('./scriptReview');
  rt.setScriptWorkerFactory(() => new InProcessWorker());
  InProcessWorker.all = [];
  sent.length = 0;
  fns.send.mockClear();
  fns.beep.mockClear();
});
afterEach(() => vi.useRealTimers());

describe('entry names', () => {
  it.each([
    ['a=1', false],
    ['a,b', false],
    ['x=(()=>0)()', false],
    ['a)', false],
    ['let', false],
    ['await', false],
    ['yield', false],
    ['eval', false],
    ['arguments', false],
    ['log', false],
    ['repeat', false],
    ['1abc', false],
    ['x²', false],
    ['', false],
    ['温度', true],
    ['_a$1', true],
    ['value', true],
  ])('%j is %s', (name, ok) => {
    expect(isScriptEntryName(name)).toBe(ok);
  });

  it('keeps the later of two entries of one name', () => {
    expect(
      scriptParameters([
        { name: 'x', value: 1 },
        { name: 'y', value: 2 },
        { name: 'x', value: 3 },
      ]),
    ).toEqual({
      names: ['y', 'x'],
      values: [2, 3],
    });
  });
});

describe('runScript', () => {
  it('passes usable entries as names and keeps the functions under their own names', async () => {
    await run('await log(温度 + "/" + typeof log + "/" + typeof repeat);', [
      { name: '温度', value: 21 },
      { name: '1abc', value: 3 },
      { name: 'log', value: 9 },
      { name: 'let', value: 1 },
    ]);
    expect(logs()).toEqual(['21/function/function']);
  });

  it.each([
    ['a bare return', 'return; throw 1', null],
    ['a syntax error', 'send(', /^SyntaxError: /],
    ['a thrown error', 'throw new RangeError("no")', /^RangeError: no$/],
    ['a thrown text', 'throw "plain"', /^plain$/],
    ['strict mode', 'undeclared = 1', /^ReferenceError: /],
  ])('%s', async (_what, script, error) => {
    const p = run(script).then(
      () => null,
      (e: unknown) => String(e),
    );
    await vi.runAllTimersAsync();
    const got = await p;
    if (error === null) expect(got).toBeNull();
    else expect(got).toMatch(error);
  });

  it('sends in call order with the given mode, "ascii" when missing, and waits for each send', async () => {
    await run('await send("A5 5A", "hex"); await send(12); send("last")');
    expect(sent).toEqual([
      ['A5 5A', 'hex'],
      ['12', 'ascii'],
      ['last', 'ascii'],
    ]);
  });

  it('fails at a send that fails when the caller lets it', async () => {
    const failing = { send: () => Promise.reject('串口未连接') };
    await expect(rt.runScript('await send("x"); log("after")', failing, [])).rejects.toThrow('串口未连接');
    expect(logs()).toEqual([]);
  });

  it('logs any value as text, undefined for none', async () => {
    await run('await log(); await log({}); await log(3)');
    expect(logs()).toEqual(['undefined', '[object Object]', '3']);
  });

  it.each([
    [2.5, 3],
    [-1, 0],
    ['x', 0],
    [1e9, 100000],
  ])('repeat(%s) runs %d rounds', async (count, rounds) => {
    const p = run(`let n = 0; await repeat(${JSON.stringify(count)}, async (i) => { if (i !== n) throw 1; n++; }); set("n", n)`);
    await vi.runAllTimersAsync();
    await p;
    expect(variables.getVariable('n')).toBe(rounds);
  });

  it('waits with delay_ms and reads and sets variables', async () => {
    await run('set("speed", 5)');
    const p = run('set("speed", get("speed") + 1); await delay_ms(100); await log(get("speed") + "," + get("nothing"))');
    await vi.advanceTimersByTimeAsync(99);
    expect(logs()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await p;
    expect(logs()).toEqual(['6,undefined']);
    expect(variables.getVariable('speed')).toBe(6);
  });

  it('asks the page to beep', async () => {
    await run('beep(440, 100); beep(100000)');
    expect(fns.beep.mock.calls).toEqual([
      [440, 100, undefined],
      [100000, undefined, undefined],
    ]);
  });
});

describe('waitParse', () => {
  const batch = (fields: { name: string; value: number; text?: string | null }[], valid = true): FrameBatch =>
    ({
      rows: [{ valid, fields: fields.map((f) => ({ id: f.name, raw: f.value, text: f.text ?? null, ...f })) }],
    }) as unknown as FrameBatch;
  const feed = (b: FrameBatch) => frameHandlers.forEach((h) => h(b));

  it.each([
    [0, '0'],
    [-5, '-5'],
  ])('fails at once with timeout %s and no value', async (timeout, named) => {
    const p = run(`await waitParse("温度", ${timeout})`).catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(0);
    expect(await p).toBe(`waitParse: 等待字段「温度」超时（${named}ms 内未解析到）`);
  });

  it('returns a field that arrives later, its text when it has one; invalid rows are not read', async () => {
    const p = run('await log(await waitParse("温度") + "," + await waitParse("名"))');
    await vi.advanceTimersByTimeAsync(120);
    feed(batch([{ name: '温度', value: 9 }], false));
    await vi.advanceTimersByTimeAsync(120);
    feed(
      batch([
        { name: '温度', value: 21.5 },
        { name: '名', value: 0, text: 'abc' },
      ]),
    );
    await vi.advanceTimersByTimeAsync(120);
    await p;
    expect(logs()).toEqual(['21.5,abc']);
  });

  it('gives a later run a field seen before at once, and times out after the default 5 s', async () => {
    const first = run('await waitParse("x", 1000)').catch(() => {});
    await vi.advanceTimersByTimeAsync(0);
    feed(batch([{ name: 'x', value: 1 }]));
    await vi.advanceTimersByTimeAsync(100);
    await first;
    await run('await log(await waitParse("x", 0))');
    expect(logs()).toEqual(['1']);
    const late = run('await waitParse("y")').catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(4990);
    expect(rt.getScriptRuns()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(100);
    expect(await late).toBe('waitParse: 等待字段「y」超时（5000ms 内未解析到）');
  });
});

describe('setControl', () => {
  it('raises the trigger event with the card id, and fails for an unknown name', async () => {
    const page = controls.activePage().id;
    const id = controls.addCard(page, 'led');
    controls.updateCard(page, id, { name: '灯' });
    const seen: unknown[] = [];
    const on = (e: Event) => seen.push((e as CustomEvent).detail);
    window.addEventListener('vs-control-trigger', on);
    await run('setControl("灯", 7)');
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual([{ cardId: id, value: 7 }]);
    await expect(run('setControl("无", 1)')).rejects.toThrow('setControl: 找不到控件「无」');
    window.removeEventListener('vs-control-trigger', on);
  });
});

describe('stopping and confirming', () => {
  it('stops one run or all, failing them with the stop text and ending their workers', async () => {
    const a = rt.startScript('await delay_ms(1e6)', fns, [], { owner: 'card-a' });
    const b = rt.startScript('await delay_ms(1e6)', fns, [], { label: 'B' });
    const c = rt.startScript('await delay_ms(1e6)', fns, []);
    await vi.advanceTimersByTimeAsync(0);
    expect(rt.getScriptRuns().map((r) => r.label)).toEqual(['', 'B', '']);
    rt.stopScript(b.id);
    await expect(b.done).rejects.toThrow('脚本已停止');
    rt.stopScriptsOf('card-a');
    await expect(a.done).rejects.toThrow('脚本已停止');
    rt.stopAllScripts();
    await expect(c.done).rejects.toThrow('脚本已停止');
    expect(rt.getScriptRuns()).toEqual([]);
    expect(InProcessWorker.all.every((w) => w.terminated)).toBe(true);
  });

  it('asks once before the first run of a script from outside, showing it', async () => {
    review.markScriptsForReview(['await log("hi")']);
    sh.dialogs.answer = false;
    await expect(run('await log("hi")')).rejects.toThrow('脚本未运行：未获确认');
    expect(InProcessWorker.all).toHaveLength(0);
    sh.dialogs.answer = true;
    await run('await log("hi")');
    await run('await log("hi")');
    expect(sh.dialogs.questions).toHaveLength(2);
    expect(sh.dialogs.questions[1]).toContain('await log("hi")');
    expect(logs()).toEqual(['hi', 'hi']);
  });

  it("runs the user's own scripts without asking", async () => {
    await run('await log(1)');
    expect(sh.dialogs.questions).toEqual([]);
  });
});

describe('beep settings', () => {
  it.each([
    [[100000, 50], { freq: 20000, ms: 50, gain: 0.08 }],
    [[440, 1], { freq: 440, ms: 10, gain: 0.08 }],
    [[440, undefined], { freq: 440, ms: 10, gain: 0.08 }],
    [[440, 100, 5], { freq: 440, ms: 100, gain: 1 }],
    [[1, 100, -1], { freq: 20, ms: 100, gain: 0 }],
  ])('%j plays %j', (args, want) => {
    expect(beepSettings(...(args as [number, number, number]))).toEqual(want);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { InProcessWorker } from '../../tests/inProcessWorker';
import type { Card } from './cardModel';

vi.mock('../../shell/ipc/channelClient', () => ({ subscribeFrames: () => () => {} }));

type CA = typeof import('./cardActions');
let ca: CA;
let controls: typeof import('./controlPages');
let actions: ReturnType<CA['createCardActions']>;
let sent: [string, string, number][];
let failWith: unknown;

beforeEach(async () => {
  vi.useFakeTimers({ now: 1_000_000 });
  localStorage.clear();
  vi.resetModules();
  (await import('../../tests/ipcMock')).ipcMock.reset();
  controls = await import('./controlPages');
  (await import('../scripts/scriptRuntime')).setScriptWorkerFactory(() => new InProcessWorker());
  ca = await import('./cardActions');
  sent = [];
  failWith = null;
  actions = ca.createCardActions({
    sendData: async (mode, text) => {
      sent.push([mode, text, Date.now() - 1_000_000]);
      if (failWith) throw failWith;
    },
  });
});
afterEach(() => {
  actions.dispose();
  vi.useRealTimers();
});

/** A card stored on the active page, with a patch over its new-card values. */
function card(type: string, patch: Partial<Card> = {}): Card {
  const page = controls.activePage().id;
  const id = controls.addCard(page, type);
  controls.updateCard(page, id, patch);
  return controls.findCardById(id)!.card;
}
const texts = () => sent.map((s) => s[1]);
const error = () => actions.errorLine.getSnapshot();

describe('slider throttle', () => {
  it('sends the first value at once and the newest of the interval when it has passed', async () => {
    const s = card('slider', { sendTrigger: 'continuous', template: 'V%d' });
    for (const t of [0, 10, 20, 30]) {
      if (t) await vi.advanceTimersByTimeAsync(10);
      actions.onValue(s, t);
    }
    await vi.advanceTimersByTimeAsync(100);
    expect(sent.map((x) => [x[1], x[2]])).toEqual([
      ['V0', 0],
      ['V30', 50],
    ]);
  });

  it('a release of a continuous slider sends nothing more; the pending value still goes out', async () => {
    const s = card('slider', { sendTrigger: 'continuous', template: 'V%d' });
    actions.onValue(s, 1);
    actions.onValue(s, 2);
    actions.onRelease(s, 2);
    await vi.advanceTimersByTimeAsync(100);
    expect(texts()).toEqual(['V1', 'V2']);
  });

  it('an "onRelease" slider sends only on release', async () => {
    const s = card('slider', { template: 'V%.1f' });
    actions.onValue(s, 3);
    actions.onValue(s, 4);
    await vi.advanceTimersByTimeAsync(100);
    expect(texts()).toEqual([]);
    actions.onRelease(s, 4);
    await vi.advanceTimersByTimeAsync(0);
    expect(texts()).toEqual(['V4.0']);
  });

  it('"立即发送" sends the current value at once and cancels a pending one', async () => {
    const s = card('slider', { sendTrigger: 'continuous', template: 'V%d' });
    actions.onValue(s, 1);
    actions.onValue(s, 2);
    await actions.sendNow(s);
    await vi.advanceTimersByTimeAsync(200);
    expect(texts()).toEqual(['V1', 'V2']);
  });

  it('a value that waited goes out with the settings the card has by then', async () => {
    const s = card('slider', { sendTrigger: 'continuous', template: 'OLD:%d!' });
    actions.onValue(s, 13);
    actions.onValue(s, 14);
    controls.updateCard(controls.activePage().id, s.id, { template: 'NEW:%d!', sendMode: 'ascii' });
    await vi.advanceTimersByTimeAsync(100);
    expect(texts()).toEqual(['OLD:13!', 'NEW:14!']);
  });

  it('a deleted card drops its pending value', async () => {
    const s = card('slider', { sendTrigger: 'continuous', template: 'V%d' });
    actions.onValue(s, 1);
    actions.onValue(s, 2);
    controls.deleteCard(controls.activePage().id, s.id);
    await vi.advanceTimersByTimeAsync(200);
    expect(texts()).toEqual(['V1']);
  });

  it('dispose cancels a pending value', async () => {
    const s = card('slider', { sendTrigger: 'continuous', template: 'V%d' });
    actions.onValue(s, 1);
    actions.onValue(s, 2);
    actions.dispose();
    await vi.advanceTimersByTimeAsync(200);
    expect(texts()).toEqual(['V1']);
  });
});

describe('template sends', () => {
  it.each<[string, Partial<Card>, Record<string, number | string>, string[]]>([
    ['button', { template: 'GO!' }, {}, ['GO!']],
    ['switch', { templates: ['A', 'B'] }, { state: 1 }, ['B']],
    ['joystick', {}, { x: 37, y: -100 }, ['J:37,-100!']],
    ['keypad', {}, { dir: 2.6, phase: 'press' }, ['KEY:R!']],
    ['keypad', {}, { dir: 1, phase: 'release' }, []],
    ['keymon', { releaseTemplate: 'UP' }, { phase: 'release' }, ['UP']],
    ['led', {}, {}, []],
  ])('%s %j with %j sends %j', async (type, patch, values, want) => {
    await actions.triggerCard(card(type, patch), values);
    expect(texts()).toEqual(want);
  });

  it('interpolates variables, and reports a format that asks too much like a failed send', async () => {
    const v = await import('../../views/templates/variables');
    v.setVariable('t', 1.5);
    await actions.triggerCard(card('button', { template: 'T={t:.1f}' }));
    expect(texts()).toEqual(['T=1.5']);
    await actions.triggerCard(card('button', { template: 'T={t:.101f}' }));
    expect(texts()).toEqual(['T=1.5']);
    expect(error()).toMatch(/100/);
  });

  it('shows a failed send as the back end gave it and clears it on the next success', async () => {
    const b = card('button');
    failWith = '串口未连接';
    await actions.triggerCard(b);
    expect(error()).toBe('串口未连接');
    failWith = null;
    await actions.triggerCard(b);
    expect(error()).toBeNull();
  });

  it.each([
    ['an error', new Error('串口未连接')],
    ['an error-like object', { code: 'E', message: '串口未连接' }],
  ])('shows a send refused with %s as its text alone', async (_kind, refusal) => {
    failWith = refusal;
    await actions.triggerCard(card('button'));
    expect(error()).toBe('串口未连接');
  });

  it('a slider snapped to a new range sends the snapped value from then on', async () => {
    const s = card('slider', { template: 'V%.2f', defaultValue: 7 });
    actions.onHold(s, 5);
    await actions.sendNow(s);
    expect(texts()).toEqual(['V5.00']);
  });

  it('sends an empty button template and shows the refusal', async () => {
    failWith = '发送内容为空';
    await actions.triggerCard(card('button', { template: '' }));
    expect(sent).toHaveLength(1);
    expect(error()).toBe('发送内容为空');
  });

  it('stores a switch position chosen by hand', async () => {
    const s = card('switch', { templates: ['A', 'B'] });
    await actions.triggerCard(s, { state: 1 });
    const stored = controls.findCardById(s.id)!.card;
    expect(stored.state).toBe(1);
    await actions.sendNow(stored);
    expect(texts()).toEqual(['B', 'B']);
  });

  it("sends group children with the group's mode", async () => {
    const g = card('group', { sendMode: 'hex' });
    const [slider, button] = g.children!;
    const sw = { ...button, kind: 'switch' as const, templates: ['OFF', 'ON'] as [string, string] };
    await actions.sendGroupChild(g, { ...slider, template: '%%' }, { value: 1 });
    await actions.sendGroupChild(g, sw, { state: 1 });
    await actions.sendGroupChild(g, sw, { state: 0 });
    await actions.sendGroupChild(g, { ...sw, templates: ['', ''] }, { state: 0 });
    expect(sent.map((s) => [s[0], s[1]])).toEqual([
      ['hex', '00 00 80 3F'],
      ['hex', 'ON'],
      ['hex', 'OFF'],
    ]);
  });
});

describe('setControl events', () => {
  const trigger = async (cardId: string, value: unknown) => {
    window.dispatchEvent(new CustomEvent('vs-control-trigger', { detail: { cardId, value } }));
    await vi.advanceTimersByTimeAsync(0);
  };

  it('moves a 3-position switch to its last position for 7', async () => {
    const s = card('switch', { positions: 3, templates: ['a', 'b', 'c'] });
    await trigger(s.id, 7);
    expect(texts()).toEqual(['c']);
    expect(controls.findCardById(s.id)!.card.state).toBe(2);
  });

  it('sends 1000 on a 0..100 slider and stores it as its value', async () => {
    const s = card('slider', { template: 'S%d' });
    await trigger(s.id, 1000);
    expect(texts()).toEqual(['S1000']);
    expect(controls.findCardById(s.id)!.card.defaultValue).toBe(1000);
  });

  it('presses a keypad direction and a key monitor, ignores other cards and unknown ids', async () => {
    await trigger(card('keypad').id, -4);
    await trigger(card('keymon').id, 'x');
    await trigger(card('led').id, 1);
    await trigger('nope', 1);
    expect(texts()).toEqual(['KEY:U!', 'SHOT!']);
  });
});

describe('card scripts', () => {
  it('refuses an empty script without sending', async () => {
    await actions.triggerCard(card('button', { useScript: true, script: '  ', name: '开火' }));
    expect(sent).toEqual([]);
    expect(error()).toBe('「开火」已选择脚本模式但脚本为空，请在卡片设置中填写脚本或切回模板串');
  });

  it("sends with the script's mode, ascii when missing, whatever the card's mode", async () => {
    const b = card('button', { useScript: true, sendMode: 'hex', script: 'await send("A5 5A", "hex"); await send("A5 5A")' });
    await actions.triggerCard(b);
    expect(sent.map((s) => [s[0], s[1]])).toEqual([
      ['hex', 'A5 5A'],
      ['ascii', 'A5 5A'],
    ]);
  });

  it('goes on after a failed send and shows a failed run', async () => {
    failWith = '串口未连接';
    await actions.triggerCard(card('button', { useScript: true, script: 'await send("x"); await send("y")' }));
    expect(texts()).toEqual(['x', 'y']);
    failWith = null;
    // the error's text alone, never "Error: …"
    await actions.triggerCard(card('button', { useScript: true, script: 'throw new Error("boom")' }));
    expect(error()).toBe('boom');
    await actions.triggerCard(card('button', { useScript: true, script: 'throw new TypeError("bad")' }));
    expect(error()).toBe('bad');
  });

  it('keeps the last failed send after the run ends, and clears it only when every send went out', async () => {
    const refusing = ca.createCardActions({
      sendData: async (mode, text) => {
        if (text === '') throw '发送内容为空';
        if (mode === 'hex' && text.length % 2) throw `十六进制长度必须为偶数: ${text}`;
      },
    });
    const run = async (script: string) => {
      const done = refusing.triggerCard(card('button', { useScript: true, script }));
      await vi.advanceTimersByTimeAsync(2000);
      await done;
      return refusing.errorLine.getSnapshot();
    };
    expect(await run("await send('', 'ascii');")).toBe('发送内容为空');
    expect(await run("await send('ABC', 'hex'); await delay_ms(1500);")).toBe('十六进制长度必须为偶数: ABC');
    // a later send that went out does not vouch for the one that failed before it
    expect(await run("await send('ABC', 'hex'); await send('ok');")).toBe('十六进制长度必须为偶数: ABC');
    expect(await run("await send('ok'); await send('AB', 'hex');")).toBeNull();
    // the command tree's script commands run the same way
    await refusing.runCardScript("await send('');");
    expect(refusing.errorLine.getSnapshot()).toBe('发送内容为空');
    refusing.dispose();
  });

  it('stops the scripts of a deleted card, and all of its own on dispose', async () => {
    const rt = await import('../scripts/scriptRuntime');
    const a = card('button', { useScript: true, script: 'await delay_ms(1e6)' });
    const b = card('button', { useScript: true, script: 'await delay_ms(1e6)' });
    void actions.triggerCard(a);
    void actions.triggerCard(b);
    await vi.advanceTimersByTimeAsync(0);
    expect(rt.getScriptRuns()).toHaveLength(2);
    controls.deleteCard(controls.activePage().id, a.id);
    await vi.advanceTimersByTimeAsync(0);
    expect(rt.getScriptRuns().map((r) => r.owner)).toEqual([b.id]);
    actions.dispose();
    await vi.advanceTimersByTimeAsync(0);
    expect(rt.getScriptRuns()).toEqual([]);
  });

  it('gives the trigger values as names', async () => {
    const s = card('slider', { useScript: true, sendTrigger: 'continuous', script: 'await send("v" + value)' });
    actions.onValue(s, 1);
    actions.onValue(s, 2);
    await vi.advanceTimersByTimeAsync(0);
    expect(texts().sort()).toEqual(['v1', 'v2']);
  });
});

describe('send order', () => {
  it('hands each send over at once, in the order made, without waiting for the answer before', async () => {
    const answers: (() => void)[] = [];
    const started: string[] = [];
    const ordered = ca.createCardActions({
      sendData: (_mode, text) => {
        started.push(text);
        return new Promise<void>((resolve, reject) => answers.push(text === 'A' ? () => reject(new Error('busy')) : resolve));
      },
    });
    const b = card('button', { template: 'A' });
    const c = card('button', { template: 'B' });
    void ordered.triggerCard(b);
    void ordered.triggerCard(c);
    void ordered.triggerCard(b);
    expect(started).toEqual(['A', 'B', 'A']);
    answers[0]();
    await vi.advanceTimersByTimeAsync(0);
    expect(ordered.errorLine.getSnapshot()).toBe('busy');
    ordered.dispose();
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ipcMock } from '../../tests/ipcMock';
import { emptyStores } from '../../tests/emptyStores';
import { frameBatch, frameRow, numField, textField } from '../../tests/frameBatches';
import { InProcessExtensionWorker } from '../../tests/inProcessWorker';
import { testSources } from '../prompt/testSources';
import { updateSettings } from '../../shell/settings/appSettings';
import { activePage, addCard, updateCard } from '../../controls/cards/controlPages';
import { createChatEngine } from '../chat/aiChatEngine';
import { resetChatFeedForTest, updateChatFeed } from '../chat/chatFeed';
import { addExtension, getExtension, resetExtensions } from '../common/extensions';
import {
  batchFields,
  getRunningScripts,
  resetScriptExtensionsForTest,
  setScriptHostForTest,
  startScriptExtension,
  startScriptExtensions,
  stopScriptExtension,
} from './scriptExtensions';

const toasts = () => [...document.querySelectorAll('.ai-toast')].map((t) => t.textContent);
const workers = () => InProcessExtensionWorker.all;

beforeEach(() => {
  emptyStores();
  ipcMock.handle('ipc_subscribe', () => null);
  resetExtensions();
  resetChatFeedForTest();
  resetScriptExtensionsForTest();
  InProcessExtensionWorker.all = [];
  setScriptHostForTest({ makeWorker: () => new InProcessExtensionWorker() });
  updateSettings({ aiCreativity: true, aiScript: true, aiWidgetSend: false });
  document.body.innerHTML = '';
});

afterEach(() => {
  resetScriptExtensionsForTest();
  setScriptHostForTest(null);
  vi.useRealTimers();
});

function script(name: string, code: string, enabled = true): string {
  return addExtension({ type: 'script', name, code }, enabled);
}

function run(name: string, code: string): string {
  const id = script(name, code);
  startScriptExtension(getExtension(id)!);
  return id;
}

describe('starting', () => {
  it('starts empty code with no toast, reports thrown and unparsable code by name, and goes on with the next', async () => {
    const empty = script('empty', '');
    script('bad', 'let = ;');
    script('throws', 'throw new RangeError("no port")');
    script('plain', 'throw "just text"');
    const good = script('good', 'api.toast("good is up")');
    script('off', 'api.toast("off is up")', false);
    startScriptExtensions();
    await vi.waitFor(() => expect(toasts()).toHaveLength(4));
    expect(toasts()[0]).toMatch(/^脚本「bad」启动失败：SyntaxError: /);
    expect(toasts().slice(1)).toEqual(['脚本「throws」启动失败：RangeError: no port', '脚本「plain」启动失败：just text', 'good is up']);
    expect(getRunningScripts()).toEqual([empty, good]);
    expect(workers().filter((w) => w.terminated)).toHaveLength(3);
  });

  it('cuts the error to 120 characters', async () => {
    run('long', `throw new Error("${'x'.repeat(300)}")`);
    await vi.waitFor(() => expect(toasts()).toHaveLength(1));
    expect(toasts()[0]).toBe(`脚本「long」启动失败：${`Error: ${'x'.repeat(300)}`.slice(0, 120)}`);
  });

  it('starts once per page, and not at all without the two settings', async () => {
    updateSettings({ aiScript: false });
    const id = script('s', '');
    startScriptExtensions();
    updateSettings({ aiScript: true });
    startScriptExtensions();
    await Promise.resolve();
    expect(workers()).toHaveLength(0);
    expect(getExtension(id)!.enabled).toBe(true);
  });

  it('hides the page from the script: only api and the language are there', async () => {
    run('peek', 'api.toast([typeof api.getField, typeof api.app.removeCard, Object.keys(api).join()].join(" "))');
    await vi.waitFor(() => expect(toasts()).toHaveLength(1));
    expect(toasts()[0]).toBe('function function getField,listFields,onFrame,send,toast,getInfo,onChat,ask,app');
  });
});

describe('stopping', () => {
  it('runs the returned cleanup once, ends the worker, and a new start gets a fresh instance', async () => {
    const code = 'let n = 0; api.toast("up"); return () => api.toast("down " + (++n));';
    const id = run('s', code);
    await vi.waitFor(() => expect(getRunningScripts()).toEqual([id]));
    stopScriptExtension(id);
    expect(getRunningScripts()).toEqual([]);
    await vi.waitFor(() => expect(workers()[0].terminated).toBe(true));
    stopScriptExtension(id);
    startScriptExtension(getExtension(id)!);
    await vi.waitFor(() => expect(getRunningScripts()).toEqual([id]));
    // a start of a running script stops the old instance first
    startScriptExtension(getExtension(id)!);
    await vi.waitFor(() => expect(toasts()).toEqual(['up', 'down 1', 'up', 'down 1', 'up']));
    expect(workers().map((w) => w.terminated)).toEqual([true, true, false]);
  });

  it('ends a script whose cleanup throws all the same', async () => {
    const id = run('s', 'return () => { throw new Error("x"); }');
    await vi.waitFor(() => expect(getRunningScripts()).toEqual([id]));
    stopScriptExtension(id);
    await vi.waitFor(() => expect(workers()[0].terminated).toBe(true));
  });
});

describe('the api', () => {
  it('refuses send without the widget permission and sends mode and text unchanged with it', async () => {
    ipcMock.handle('send_data', (args) => (args.text === 'fail' ? Promise.reject('端口未打开') : null));
    run('gate', 'api.send("hex", "01 02").then(() => api.toast("sent"), (e) => api.toast(e.message)); api.app.toast({ msg: "still" })');
    await vi.waitFor(() => expect(toasts()).toHaveLength(2));
    expect(new Set(toasts())).toEqual(new Set(['发送权限未开启（设置 → AI 服务 → 小部件可发送数据）', 'still']));
    expect(ipcMock.count('send_data')).toBe(0);

    updateSettings({ aiWidgetSend: true });
    document.body.innerHTML = '';
    run('s2', 'api.send("hex", "01 02").then(() => api.toast("sent"), (e) => api.toast(e.message))');
    run('s3', 'api.send("ascii", "fail").then(() => api.toast("sent"), (e) => api.toast(e.message))');
    await vi.waitFor(() => expect(toasts()).toHaveLength(2));
    expect(new Set(toasts())).toEqual(new Set(['sent', '端口未打开']));
    expect(ipcMock.calls.filter((c) => c.cmd === 'send_data').map((c) => c.args)).toEqual([
      { mode: 'hex', text: '01 02' },
      { mode: 'ascii', text: 'fail' },
    ]);
  });

  it('asks through the chat engine: queued while an answer streams, refused when the queue is full or the text blank', async () => {
    ipcMock.handle('shell:credential_get', () => ({ key: '' }));
    ipcMock.handle('ai_chat', () => new Promise(() => {}));
    const engine = createChatEngine({ sources: testSources(), requestFrame: () => 0, cancelFrame: () => {} });
    await engine.init();
    setScriptHostForTest({ makeWorker: () => new InProcessExtensionWorker(), requestAsk: engine.requestAsk });
    updateSettings({ aiWidgetSend: true });
    const code = `
      const tell = (p) => p.then(() => "ok", (e) => e.message);
      (async () => {
        const out = [];
        for (const q of ["first", "a", "b", "c", "d", "   "]) out.push(await tell(api.ask(q)));
        api.toast(out.join(" | "));
      })();`;
    run('asker', code);
    await vi.waitFor(() => expect(toasts()).toHaveLength(1));
    expect(toasts()[0]).toBe('ok | ok | ok | ok | 提问队列已满（3 条），稍后再试 | 提问内容为空');
    expect(engine.getSnapshot().streaming).toBe(true);
  });

  it('delivers the chat feed at once, then only when the phase or a tail changes', async () => {
    run('chat', 'api.onChat((f) => api.toast(f.phase + ":" + f.textTail))');
    await vi.waitFor(() => expect(toasts()).toEqual(['idle:']));
    updateChatFeed({ streaming: true, lastMsg: { role: 'assistant', content: 'hi' } });
    updateChatFeed({ streaming: true, lastMsg: { role: 'assistant', content: 'hi' } });
    updateChatFeed({ streaming: true, lastMsg: { role: 'assistant', content: 'hi there' } });
    updateChatFeed({ streaming: false, lastMsg: { role: 'assistant', content: 'hi there' } });
    await vi.waitFor(() => expect(toasts()).toHaveLength(4));
    expect(toasts()).toEqual(['idle:', 'streaming:hi', 'streaming:hi there', 'idle:hi there']);
  });

  it('runs high-privilege app actions and answers with the action result', async () => {
    const p = activePage();
    updateCard(p.id, addCard(p.id, 'button'), { name: 'b' });
    run('app', 'api.app.clearPage().then((r) => api.toast(JSON.stringify(r)))');
    const cleared = '控制页「控制页 1」已清空（1 张卡片）';
    // the action's own notice, then the script's
    await vi.waitFor(() => expect(toasts()).toHaveLength(2));
    expect(toasts()[0]).toBe(cleared);
    expect(JSON.parse(toasts()[1]!)).toEqual({ ok: true, data: cleared });
    expect(activePage().cards).toEqual([]);
  });

  it('builds one object per frame batch from the valid rows, a later row winning', () => {
    const batch = frameBatch([
      frameRow({ tplId: 't', fields: [numField('a', 1), textField('s', 'x')] }),
      frameRow({ tplId: 't', valid: false, fields: [numField('a', 99)] }),
      frameRow({ tplId: 't', fields: [numField('a', 2), numField('b', 3)] }),
    ]);
    expect(batchFields(batch)).toEqual({ a: 2, s: 'x', b: 3 });
    expect(batchFields(frameBatch([]))).toEqual({});
  });
});

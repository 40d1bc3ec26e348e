import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Settings = typeof import('./appSettings');
type Mock = (typeof import('../../tests/ipcMock'))['ipcMock'];

let ipc: Mock;

async function load(stored?: unknown, extra: Record<string, string> = {}): Promise<Settings> {
  localStorage.clear();
  if (stored !== undefined) localStorage.setItem('vs.settings', typeof stored === 'string' ? stored : JSON.stringify(stored));
  for (const [k, v] of Object.entries(extra)) localStorage.setItem(k, v);
  vi.resetModules();
  ipc = (await import('../../tests/ipcMock')).ipcMock;
  ipc.reset();
  const mod = await import('./appSettings');
  await flush(); // let the start-up read of the key settle
  ipc.calls.length = 0;
  return mod;
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('loading', () => {
  it('gives the defaults without stored settings', async () => {
    const s = await load();
    expect(s.getSettings()).toEqual({
      theme: 'begonia',
      locale: 'zh',
      zoom: 100,
      decimals: 2,
      perfHud: false,
      workspace: 'proto',
      cellSize: 60,
      aiPreset: 'deepseek',
      aiFormat: 'chat',
      aiBaseUrl: 'https://api.deepseek.com',
      aiApiKey: '',
      aiModel: 'deepseek-chat',
      aiTemperature: 0.3,
      aiProxy: '',
      aiNoProxy: '',
      aiCreativity: false,
      aiWidgetSend: false,
      aiScript: false,
      showThinking: true,
    });
  });

  it.each([
    // [stored patch, key, expected]
    [{ theme: 'ocean' }, 'theme', 'ocean'],
    [{ theme: 'purple' }, 'theme', 'begonia'],
    [{ theme: 7 }, 'theme', 'begonia'],
    [{ locale: 'en' }, 'locale', 'en'],
    [{ locale: 'EN' }, 'locale', 'zh'],
    [{ locale: 'english' }, 'locale', 'zh'],
    [{}, 'zoom', 100],
    [{ zoom: 125 }, 'zoom', 125],
    [{ zoom: 120 }, 'zoom', 100],
    [{ zoom: '110' }, 'zoom', 100],
    [{ decimals: 3.6 }, 'decimals', 4],
    [{ decimals: 7 }, 'decimals', 2],
    [{ decimals: -1 }, 'decimals', 2],
    [{ decimals: '5' }, 'decimals', 5],
    [{ decimals: 'x' }, 'decimals', 2],
    [{ decimals: 0 }, 'decimals', 0],
    [{ perfHud: 1 }, 'perfHud', true],
    [{ perfHud: 0 }, 'perfHud', false],
    [{ workspace: 'video' }, 'workspace', 'video'],
    [{ workspace: 'dash' }, 'workspace', 'proto'],
    [{}, 'cellSize', 60],
    [{ cellSize: 110 }, 'cellSize', 110],
    [{ cellSize: 100 }, 'cellSize', 60],
    [{ aiPreset: 'ollama' }, 'aiPreset', 'ollama'],
    [{ aiPreset: 'gemini' }, 'aiPreset', 'deepseek'],
    [{ aiFormat: 'responses' }, 'aiFormat', 'responses'],
    [{ aiFormat: 'rest' }, 'aiFormat', 'chat'],
    [{ aiBaseUrl: '' }, 'aiBaseUrl', ''],
    [{ aiBaseUrl: 5 }, 'aiBaseUrl', 'https://api.deepseek.com'],
    [{ aiModel: '' }, 'aiModel', 'deepseek-chat'],
    [{ aiModel: 'qwen-max' }, 'aiModel', 'qwen-max'],
    [{ aiTemperature: 2 }, 'aiTemperature', 2],
    [{ aiTemperature: 2.01 }, 'aiTemperature', 0.3],
    [{ aiTemperature: 0 }, 'aiTemperature', 0],
    [{ aiTemperature: '1' }, 'aiTemperature', 0.3],
    [{ aiProxy: 'socks5://127.0.0.1:7890' }, 'aiProxy', 'socks5://127.0.0.1:7890'],
    [{ aiProxy: null }, 'aiProxy', ''],
    [{ aiNoProxy: ['a'] }, 'aiNoProxy', ''],
    [{ aiCreativity: true }, 'aiCreativity', true],
    [{ aiWidgetSend: 'yes' }, 'aiWidgetSend', true],
    [{ aiScript: false }, 'aiScript', false],
    [{ showThinking: false }, 'showThinking', false],
    [{}, 'showThinking', true],
  ])('%j gives %s = %j', async (stored, key, expected) => {
    const s = await load(stored);
    expect(s.getSettings()[key as keyof ReturnType<Settings['getSettings']>]).toEqual(expected);
  });

  it('one bad key falls back alone; unknown keys are dropped', async () => {
    const s = await load({ theme: 'navy', zoom: 'huge', locale: 'en', legacyThing: 1 });
    const got = s.getSettings() as unknown as Record<string, unknown>;
    expect([got.theme, got.zoom, got.locale]).toEqual(['navy', 100, 'en']);
    expect('legacyThing' in got).toBe(false);
  });

  it.each([['not json {'], ['[1,2]'], ['"text"'], ['null']])('%s gives the defaults and stays stored', async (text) => {
    const s = await load(text);
    expect(s.getSettings().theme).toBe('begonia');
    expect(localStorage.getItem('vs.settings')).toBe(text);
  });

  it('reads the legacy keys for the defaults and never writes them', async () => {
    let s = await load(undefined, { 'vs.theme': 'dark', 'vs.decimals': '5' });
    expect(s.getSettings().theme).toBe('dark');
    expect(s.getSettings().decimals).toBe(5);
    s = await load({ theme: 'purple' }, { 'vs.theme': 'dark', 'vs.decimals': '5' });
    expect(s.getSettings().theme).toBe('dark');
    expect(s.getSettings().decimals).toBe(2); // a stored object has its own default
    s.updateSettings({ zoom: 110 });
    expect(localStorage.getItem('vs.theme')).toBe('dark');
    expect(localStorage.getItem('vs.decimals')).toBe('5');
  });

  it('does not rewrite the stored text when there is no key to take out', async () => {
    const text = '{"theme":"amber","zoom":999}';
    await load(text);
    expect(localStorage.getItem('vs.settings')).toBe(text);
  });

  it('does not merge along __proto__', async () => {
    const s = await load('{"__proto__":{"polluted":true},"theme":"glaze"}');
    expect(s.getSettings().theme).toBe('glaze');
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(Object.getPrototypeOf(s.getSettings())).toBe(Object.prototype);
  });
});

describe('changes', () => {
  it('update merges, writes at once, notifies, and the snapshot is new', async () => {
    const s = await load({ theme: 'ocean' });
    const before = s.getSettings();
    const seen = vi.fn();
    const off = s.subscribeSettings(seen);
    s.updateSettings({ decimals: 9, locale: 'en' });
    expect(s.getSettings()).not.toBe(before);
    expect(s.getSettings().decimals).toBe(9); // unchecked until the next start
    expect(JSON.parse(localStorage.getItem('vs.settings')!)).toMatchObject({ theme: 'ocean', decimals: 9, locale: 'en' });
    expect(seen).toHaveBeenCalledTimes(1);
    off();
  });
});

describe('API key', () => {
  it('is never written to local storage and goes to the credential storage', async () => {
    const s = await load({});
    ipc.handle('shell:credential_set', () => null);
    s.updateSettings({ aiApiKey: 'sk-secret' });
    expect(localStorage.getItem('vs.settings')).not.toContain('sk-secret');
    expect(s.getSettings().aiApiKey).toBe('sk-secret');
    expect(ipc.calls.filter((c) => c.cmd === 'shell:credential_set').map((c) => c.args)).toEqual([{ key: 'sk-secret' }]);
    s.updateSettings({ zoom: 90 }); // unchanged key: not stored again
    expect(ipc.count('shell:credential_set')).toBe(1);
  });

  it('arrives from the credential storage after start', async () => {
    const s = await load({ theme: 'amber' });
    ipc.handle('shell:credential_get', () => ({ key: 'sk-kept', protected: true, store: 'secret-service' }));
    const seen = vi.fn();
    s.subscribeSettings(seen);
    await s.loadApiKey('');
    expect(s.getSettings().aiApiKey).toBe('sk-kept');
    expect(seen).toHaveBeenCalledTimes(1);
  });

  it('an old stored key is taken out at once and moved once when the storage holds none', async () => {
    const s = await load({ theme: 'amber', aiApiKey: 'sk-old' });
    expect(localStorage.getItem('vs.settings')).not.toContain('sk-old');
    expect(JSON.parse(localStorage.getItem('vs.settings')!).theme).toBe('amber');
    ipc.handle('shell:credential_get', () => ({ key: '' }));
    ipc.handle('shell:credential_set', () => null);
    await s.loadApiKey('sk-old');
    expect(s.getSettings().aiApiKey).toBe('sk-old');
    expect(ipc.calls.filter((c) => c.cmd === 'shell:credential_set').map((c) => c.args)).toEqual([{ key: 'sk-old' }]);
  });

  it('a key already in the credential storage wins over an old stored one', async () => {
    const s = await load({ aiApiKey: 'sk-old' });
    ipc.handle('shell:credential_get', () => ({ key: 'sk-new' }));
    await s.loadApiKey('sk-old');
    expect(s.getSettings().aiApiKey).toBe('sk-new');
    expect(ipc.count('shell:credential_set')).toBe(0);
  });

  it('a failing read leaves the key empty', async () => {
    const s = await load({});
    ipc.handle('shell:credential_get', () => {
      throw 'no secret service';
    });
    await s.loadApiKey('');
    expect(s.getSettings().aiApiKey).toBe('');
  });

  it('a key typed before the read answers is not overwritten', async () => {
    const s = await load({});
    let answer: (v: unknown) => void = () => {};
    ipc.handle('shell:credential_get', () => new Promise((r) => (answer = r)));
    ipc.handle('shell:credential_set', () => null);
    const p = s.loadApiKey('');
    s.updateSettings({ aiApiKey: 'sk-typed' });
    answer({ key: 'sk-stale' });
    await p;
    await flush();
    expect(s.getSettings().aiApiKey).toBe('sk-typed');
  });
});

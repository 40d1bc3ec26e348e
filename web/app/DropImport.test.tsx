import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import type { Root } from 'react-dom/client';
import { createHost, render, unmount } from '../tests/render';

vi.mock('../shell/ipc/ipc', async () => (await import('../tests/ipcMock')).withShell({ messages: true, updates: true }));

type D = typeof import('./DropImport');
let d: D;
let ruleStore: typeof import('../views/templates/rulesStore');
let host: HTMLDivElement;
let root: Root;

beforeEach(async () => {
  localStorage.clear();
  vi.resetModules();
  const sh = await import('../tests/ipcMock');
  sh.ipcMock.reset();
  sh.ipcMock.handle('parser_set_rules', () => null);
  ruleStore = await import('../views/templates/rulesStore');
  d = await import('./DropImport');
  (await import('./exportSections')).registerExportSections();
  ({ host, root } = createHost());
});

afterEach(() => {
  unmount({ host, root });
  vi.useRealTimers();
});

const text = (v: unknown) => () => Promise.resolve(typeof v === 'string' ? v : JSON.stringify(v));
const tplFile = {
  kind: 'velkor-templates',
  version: 1,
  data: { templates: [{ id: 'a', name: 'T', boundary: { mode: 'footer', headerBytes: [], footerBytes: [10] }, fields: [] }] },
};

describe('a dropped file', () => {
  const rows: { what: string; name: string; body: unknown; ok: boolean; text: string | RegExp }[] = [
    { what: 'capital .JSON is accepted', name: 'BACKUP.JSON', body: tplFile, ok: true, text: '已导入 1 个协议模板（副本）' },
    { what: 'another extension is refused', name: 'notes.txt', body: tplFile, ok: false, text: '仅支持 Velkor+ 导出的 JSON 文件' },
    { what: 'a name merely containing json', name: 'a.json.bak', body: tplFile, ok: false, text: '仅支持 Velkor+ 导出的 JSON 文件' },
    {
      what: 'no kind',
      name: 'x.json',
      body: { data: {} },
      ok: false,
      text: '文件格式不正确：缺少 kind/data（是否为 Velkor+ 导出的文件？）',
    },
    {
      what: 'no data',
      name: 'x.json',
      body: { kind: 'velkor-full' },
      ok: false,
      text: '文件格式不正确：缺少 kind/data（是否为 Velkor+ 导出的文件？）',
    },
    { what: 'unparsable', name: 'x.json', body: '{oops', ok: false, text: /^导入失败：(?!Error: )\S/ },
    {
      what: 'an extension pack',
      name: 'ext.json',
      body: { kind: 'velkor-extensions', version: 1, data: [] },
      ok: false,
      text: '导入失败：未知文件类型：velkor-extensions',
    },
    {
      what: 'templates without any',
      name: 't.json',
      body: { kind: 'velkor-templates', version: 1, data: { templates: [] } },
      ok: false,
      text: '导入失败：文件中没有协议模板数据',
    },
  ];
  for (const r of rows) {
    it(r.what, async () => {
      const got = await d.importDroppedText(r.name, text(r.body));
      expect(got.ok).toBe(r.ok);
      if (typeof r.text === 'string') expect(got.text).toBe(r.text);
      else expect(got.text).toMatch(r.text);
      expect(ruleStore.getTemplates().length).toBe(r.ok ? 1 : 0);
    });
  }
});

function dragEvent(type: string, files: File[] | null) {
  const e = new Event(type, { bubbles: true, cancelable: true }) as Event & { dataTransfer: unknown };
  Object.defineProperty(e, 'dataTransfer', {
    value: { types: files ? ['Files'] : ['text/plain'], files: files ?? [], dropEffect: 'none' },
  });
  return e;
}

describe('the drop target', () => {
  const mask = () => host.querySelector('[data-testid="drop-mask"]');
  const toast = () => host.querySelector('[data-testid="drop-toast"]');

  it('shows the mask while files are dragged over and hides it on leave or Escape', async () => {
    await render(root, <d.DropImport />);
    act(() => void window.dispatchEvent(dragEvent('dragenter', null)));
    expect(mask()).toBeNull();
    act(() => void window.dispatchEvent(dragEvent('dragenter', [])));
    act(() => void window.dispatchEvent(dragEvent('dragenter', [])));
    expect(mask()!.textContent).toContain('松开导入配置文件');
    expect(mask()!.textContent).toContain('支持协议模板 / 控制画布 / 命令库 / 全量备份（velkor-full）');
    act(() => void window.dispatchEvent(dragEvent('dragleave', [])));
    expect(mask()).not.toBeNull();
    act(() => void window.dispatchEvent(dragEvent('dragleave', [])));
    act(() => void window.dispatchEvent(dragEvent('dragleave', [])));
    expect(mask()).toBeNull();
    act(() => void window.dispatchEvent(dragEvent('dragenter', [])));
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(mask()).toBeNull();
    const over = dragEvent('dragover', []);
    window.dispatchEvent(over);
    expect(over.defaultPrevented).toBe(true);
  });

  it('imports the first dropped file only and keeps the notice 3,200 ms', async () => {
    vi.useFakeTimers();
    await render(root, <d.DropImport />);
    const first = new File([JSON.stringify(tplFile)], 'a.json');
    const second = new File([JSON.stringify(tplFile)], 'b.json');
    act(() => void window.dispatchEvent(dragEvent('dragenter', [first, second])));
    await act(async () => {
      window.dispatchEvent(dragEvent('drop', [first, second]));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(mask()).toBeNull();
    expect(toast()!.className).toBe('drop-toast ok');
    expect(toast()!.textContent).toBe('已导入 1 个协议模板（副本）');
    expect(ruleStore.getTemplates().length).toBe(1);

    await act(async () => vi.advanceTimersByTimeAsync(3000));
    // a new notice replaces the old one and restarts the time
    await act(async () => {
      window.dispatchEvent(dragEvent('drop', [new File(['x'], 'x.txt')]));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(toast()!.className).toBe('drop-toast bad');
    await act(async () => vi.advanceTimersByTimeAsync(3199));
    expect(toast()).not.toBeNull();
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(toast()).toBeNull();
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import type { Root } from 'react-dom/client';
import { createHost, render, typeInto, unmount } from '../../tests/render';
import { frameBatch, frameRow } from '../../tests/frameBatches';

vi.mock('../../shell/ipc/ipc', async () => (await import('../../tests/ipcMock')).withShell({}));

let sh: typeof import('../../tests/ipcMock');
let ts: typeof import('./tableStore');
let locate: typeof import('../common/locateRequests');
let updates: typeof import('../templates/templateUpdates');
let host: HTMLDivElement;
let root: Root;
const saved = new Map<string, unknown>();

beforeEach(async () => {
  localStorage.clear();
  vi.resetModules();
  sh = await import('../../tests/ipcMock');
  sh.ipcMock.reset();
  saved.clear();
  sh.ipcMock.handle('shell:dialog_save', (a) => ({ path: `/tmp/${String(a.defaultPath)}` }));
  sh.ipcMock.handle('save_text_file', (a) => void saved.set(String(a.path), a.content));
  sh.ipcMock.handle('save_binary_file', (a) => void saved.set(String(a.path), a.content));
  sh.ipcMock.handle('parser_set_rules', () => null);
  const pp = await import('../../shell/common/panelPresence');
  pp.setPanelPresence([{ id: 'table', visible: true }]);
  ts = await import('./tableStore');
  locate = await import('../common/locateRequests');
  updates = await import('../templates/templateUpdates');
  ({ host, root } = createHost());
});

afterEach(() => {
  unmount({ host, root });
  vi.restoreAllMocks();
});

const fld = (id: string, value: number, text: string | null = null) => ({ id, name: id, raw: value, value, text });

function feed() {
  const t = (id: string, name: string, field: string) => ({
    id,
    name,
    color: '#4e9cef',
    enabled: true,
    boundary: { mode: 'fixedLength', headerBytes: [0xaa] },
    fields: [{ id: field, name: field, role: 'data', offset: 1, type: 'uint8', endian: 'little', color: '#3fb950' }],
  });
  updates.setTemplates([t('a', 'A', 'x'), t('b', 'B', 'y')]);
  ts.takeTableBatch(
    frameBatch([
      frameRow({ tplId: 'a', tplName: 'A', seq: 0, tsMs: 3000, fields: [fld('x', 2.5)] }),
      frameRow({ tplId: 'b', tplName: 'B', seq: 10, tsMs: 1000, fields: [fld('y', 7)] }),
      frameRow({ tplId: 'a', tplName: 'A', seq: 20, tsMs: 2000, valid: false, error: '校验失败', fields: [] }),
    ]),
  );
  act(() => ts.flushTableRows());
}

const texts = (sel: string) => Array.from(host.querySelectorAll(sel), (e) => e.textContent);
const rowTexts = () => Array.from(host.querySelectorAll('.tbl-row'), (r) => Array.from(r.children, (c) => c.textContent));
const click = async (el: Element | null | undefined) => {
  expect(el).toBeTruthy();
  await act(async () => {
    (el as HTMLElement).click();
    await new Promise((r) => setTimeout(r, 0));
  });
};

async function show() {
  const { TablePanel } = await import('./TablePanel');
  await render(root, <TablePanel />);
}

describe('frame table panel', () => {
  it.each([
    ['zh', '暂无数据', ['启动演示源或连接串口并定义协议模板后', '解析帧将逐行显示在此']],
    [
      'en',
      'No data',
      ['Start the demo source or connect a port and define a protocol template:', 'decoded frames then appear here row by row'],
    ],
  ])('shows the empty state until rows come, in the interface language (%s)', async (locale, title, hints) => {
    localStorage.setItem('vs.settings', JSON.stringify({ locale }));
    await show();
    expect(host.querySelector('.empty-title')?.textContent).toBe(title);
    expect(texts('.empty-hint')).toEqual(hints);
  });

  it('lists rows with a column per field, sorts in three states and filters', async () => {
    await show();
    feed();
    expect(texts('.tbl-hlabel')).toEqual(['时间', '模板', 'A·x', 'B·y', '状态']);
    expect(rowTexts().map((r) => r.slice(1))).toEqual([
      ['A', '2.5', '–', 'OK'],
      ['B', '–', '7', 'OK'],
      ['A', '–', '–', 'ERR'],
    ]);
    expect(host.querySelectorAll('.tbl-row.err')).toHaveLength(1);
    expect((host.querySelectorAll('.tbl-row')[2] as HTMLElement).title).toBe('校验失败');

    const tsHeader = () => host.querySelectorAll('.tbl-hcell')[0];
    await click(tsHeader());
    expect(tsHeader().textContent).toBe('时间 ▲');
    expect(rowTexts().map((r) => r[1] + r[4])).toEqual(['BOK', 'AERR', 'AOK']);
    await click(tsHeader());
    expect(rowTexts().map((r) => r[1] + r[4])).toEqual(['AOK', 'AERR', 'BOK']);
    await click(tsHeader());
    expect(tsHeader().textContent).toBe('时间');
    expect(rowTexts().map((r) => r[1] + r[4])).toEqual(['AOK', 'BOK', 'AERR']);

    await act(async () => typeInto(host.querySelector('.tbl-filter') as HTMLInputElement, '  B '));
    expect(rowTexts().map((r) => r[1])).toEqual(['B']);
  });

  it('hides a column on screen and in the export, and locates on click', async () => {
    await show();
    feed();
    await click(host.querySelectorAll('.tbl-hcell')[2].querySelector('.tbl-hide'));
    expect(texts('.tbl-hlabel')).toEqual(['时间', '模板', 'B·y', '状态']);
    await click(Array.from(host.querySelectorAll('.tbl-bar .btn')).find((b) => b.textContent === 'CSV'));
    // the export starts once its notice is drawn
    for (let i = 0; i < 100 && !saved.size; i++) await act(async () => new Promise((r) => setTimeout(r, 20)));
    const [path, content] = [...saved.entries()][0];
    expect(path).toMatch(/^\/tmp\/vs-data-\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d\.csv$/);
    const lines = String(content).split('\r\n');
    expect(lines[0]).toBe('\uFEFF时间,模板,状态,B·y');
    expect(lines.slice(1).map((l) => l.split(',').slice(1))).toEqual([
      ['A', 'OK', ''],
      ['B', 'OK', '7'],
      ['A', '校验失败', ''],
    ]);
    await click(host.querySelectorAll('.tbl-row')[1]);
    expect(locate.getLocateRequest()?.seq).toBe(10);
  });

  it('builds the rows round the scroll position from a pool whose elements stay put', async () => {
    await show();
    feed();
    ts.takeTableBatch(
      frameBatch(Array.from({ length: 60 }, (_, i) => frameRow({ tplId: 'a', tplName: 'A', seq: 100 + i, fields: [fld('x', i)] }))),
    );
    act(() => ts.flushTableRows());
    const area = host.querySelector('.tbl-area') as HTMLElement;
    const scrollTo = (rowsDown: number) =>
      act(() => {
        Object.defineProperty(area, 'scrollTop', { value: rowsDown * 26 + 5, configurable: true });
        area.dispatchEvent(new Event('scroll'));
      });
    const built = () => new Map(Array.from(host.querySelectorAll<HTMLElement>('.tbl-row'), (el) => [Number(el.dataset.row), el] as const));
    scrollTo(20);
    const at20 = built();
    // 4 rows above the first in view; the 240 px stand-in viewport and 8 below
    expect([...at20.keys()].sort((a, b) => a - b)).toEqual(Array.from({ length: 18 }, (_, i) => 16 + i));
    expect(at20.get(16)!.children[2].textContent).toBe('13');
    scrollTo(23);
    const at23 = built();
    expect([...at23.keys()].sort((a, b) => a - b)).toEqual(Array.from({ length: 18 }, (_, i) => 19 + i));
    for (let i = 19; i < 34; i++) expect(at23.get(i), `row ${i}`).toBe(at20.get(i));
    expect(at23.get(36)!.children[2].textContent).toBe('33');
    expect(at23.get(36)!.style.transform).toBe(`translateY(${26 + 36 * 26}px)`);
  });

  it('keeps the frozen rows while paused, also after a clear', async () => {
    await show();
    feed();
    await click(host.querySelector('.tbl-bar .icon-btn'));
    expect(ts.getTableSnapshot().paused).toBe(true);
    await act(async () => ts.clearTable());
    expect(rowTexts()).toHaveLength(3);
    await click(host.querySelector('.tbl-bar .icon-btn.warn'));
    expect(host.querySelector('.empty-title')).not.toBeNull();
  });

  it('says an export is running and takes no second one until it ends', async () => {
    let done = () => {};
    const writes: unknown[] = [];
    sh.ipcMock.handle('save_binary_file', (a) => {
      writes.push(a.path);
      return new Promise<null>((r) => (done = () => r(null)));
    });
    await show();
    feed();
    const button = (name: string) =>
      Array.from(host.querySelectorAll<HTMLButtonElement>('.tbl-bar .btn')).find((b) => b.textContent === name)!;
    await click(button('XLSX'));
    for (let i = 0; i < 100 && !writes.length; i++) await act(async () => new Promise((r) => setTimeout(r, 50)));
    expect(host.querySelector('[data-testid="tbl-exporting"]')?.textContent).toBe('正在导出…');
    expect([button('CSV').disabled, button('XLSX').disabled]).toEqual([true, true]);
    await act(async () => done());
    expect(host.querySelector('[data-testid="tbl-exporting"]')).toBeNull();
    expect([button('CSV').disabled, button('XLSX').disabled]).toEqual([false, false]);
    expect(writes).toHaveLength(1);
  });

  it.each([
    ['zh', '导出失败：写入文件失败: disk full'],
    ['en', 'Export failed: 写入文件失败: disk full'],
  ])('shows a failed export in the panel, in the interface language (%s)', async (locale, shown) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    localStorage.setItem('vs.settings', JSON.stringify({ locale }));
    sh.ipcMock.handle('save_binary_file', () => {
      throw new Error('写入文件失败: disk full');
    });
    try {
      await show();
      feed();
      await click(Array.from(host.querySelectorAll('.tbl-bar .btn')).find((b) => b.textContent === 'XLSX'));
      // the workbook package loads first
      for (let i = 0; i < 100 && !host.querySelector('.tbl-export-err'); i++) await act(async () => new Promise((r) => setTimeout(r, 50)));
      expect(host.querySelector('.tbl-export-err')?.textContent).toBe(shown);
      expect(console.error).toHaveBeenCalledWith('导出失败', expect.anything());
    } finally {
      localStorage.removeItem('vs.settings');
    }
  });
});

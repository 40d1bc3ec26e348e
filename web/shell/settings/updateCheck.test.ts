import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../ipc/ipc', async () => (await import('../../tests/ipcMock')).withShell({ messages: true, updates: true }));

type U = typeof import('./updateCheck');
let u: U;
let ipc: (typeof import('../../tests/ipcMock'))['ipcMock'];

beforeEach(async () => {
  vi.resetModules();
  ipc = (await import('../../tests/ipcMock')).ipcMock;
  ipc.reset();
  ipc.handle('shell:restart', () => null);
  u = await import('./updateCheck');
});

afterEach(() => {
  vi.useRealTimers();
});

describe('update error reasons', () => {
  const rows: [unknown, string][] = [
    ['Error: updater: x', 'x'],
    ['error:UPDATER  x', 'x'],
    ['updater 未配置更新源', '未配置更新源'],
    ['未配置更新源', '未配置更新源'],
    [new Error('updater: 无法获取更新清单：timeout'), '无法获取更新清单：timeout'],
    ['Error: 安装包签名校验失败：安装包签名无效。', '安装包签名校验失败：安装包签名无效。'],
  ];
  it.each(rows)('%s', (e, reason) => {
    expect(u.updateReason(e)).toBe(reason);
  });

  it('wraps the reason in the failure text', () => {
    expect(u.updateErrorText('Error: 未配置更新源')).toBe('检查更新失败：未配置更新源（若提示未配置更新源，说明更新服务尚未发布）');
  });
});

describe('a check', () => {
  it('ends at "latest" without a newer release', async () => {
    ipc.handle('shell:update_check', () => ({ available: false, version: '0.3.6', current: '0.3.6' }));
    const seen: string[] = [];
    const end = await u.runUpdateCheck((s) => seen.push(s.status));
    expect(seen).toEqual(['checking', 'latest']);
    expect(end).toEqual({ status: 'latest', msg: '当前已是最新版本' });
    expect(ipc.count('shell:update_install')).toBe(0);
  });

  it('installs a newer release and restarts 1,200 ms after the success', async () => {
    vi.useFakeTimers();
    ipc.handle('shell:update_check', () => ({ available: true, version: '0.3.7', current: '0.3.6' }));
    ipc.handle('shell:update_install', () => ({ updated: true, version: '0.3.7' }));
    const seen: { status: string; msg: string }[] = [];
    await u.runUpdateCheck((s) => seen.push(s));
    expect(seen.map((s) => s.msg)).toEqual(['正在检查更新…', '发现新版本 0.3.7，正在下载安装…', '已更新到 0.3.7，即将重启应用…']);
    expect(seen.at(-1)!.status).toBe('ready');
    vi.advanceTimersByTime(1199);
    expect(ipc.count('shell:restart')).toBe(0);
    vi.advanceTimersByTime(1);
    expect(ipc.count('shell:restart')).toBe(1);
  });

  it('reports a failed install as an error and does not restart', async () => {
    vi.useFakeTimers();
    ipc.handle('shell:update_check', () => ({ available: true, version: '0.3.7' }));
    ipc.handle('shell:update_install', () => {
      throw 'updater: 安装包签名校验失败：签名与更新公钥不匹配。';
    });
    const end = await u.runUpdateCheck(() => {});
    expect(end.status).toBe('error');
    expect(end.msg).toBe('检查更新失败：安装包签名校验失败：签名与更新公钥不匹配。（若提示未配置更新源，说明更新服务尚未发布）');
    vi.advanceTimersByTime(5000);
    expect(ipc.count('shell:restart')).toBe(0);
  });

  it('counts "checking" and "downloading" as busy', () => {
    const busy = (['idle', 'checking', 'latest', 'downloading', 'ready', 'error'] as const).filter((status) =>
      u.isBusy({ status, msg: '' }),
    );
    expect(busy).toEqual(['checking', 'downloading']);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { choose, mount, unmount, type Mounted } from '../../tests/render';
import { field, template } from '../../tests/templateFixtures';

vi.mock('../../shell/ipc/ipc', async () => (await import('../../tests/ipcMock')).withShell({}));

type AS = typeof import('./attitudeStore');
let updates: typeof import('../templates/templateUpdates');
let as: AS;
let m: Mounted | null = null;
let ipc: typeof import('../../tests/ipcMock').ipcMock;

beforeEach(async () => {
  localStorage.clear();
  vi.resetModules();
  const { ipcMock } = await import('../../tests/ipcMock');
  ipcMock.reset();
  ipc = ipcMock;
  ipcMock.handle('parser_set_rules', () => null);
  updates = await import('../templates/templateUpdates');
  as = await import('./attitudeStore');
  updates.setTemplates([
    template('imu', 'IMU', {
      fields: [
        field('r', 2, { type: 'int16', name: '横滚 ROL', scale: 0.01 }),
        field('p', 4, { type: 'int16', name: '俯仰 PIT' }),
        field('y', 6, { type: 'int16', name: '航向 YAW' }),
        field('t', 8, { type: 'ascii', name: 'roll text' }),
      ],
    }),
    template('quat', 'QUAT', {
      fields: ['Q0', 'Q1', 'Q2', 'Q3'].map((n, i) => field(n.toLowerCase(), i * 2, { type: 'float32', name: n })),
    }),
    template('off', 'OFF', { enabled: false }),
  ]);
});

afterEach(() => {
  if (m) unmount(m);
  m = null;
});

async function show() {
  const { AttitudePanel } = await import('./AttitudePanel');
  m = mount(<AttitudePanel />);
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}

const q = <T extends HTMLElement = HTMLElement>(sel: string) => (m!.host.querySelector(sel) ?? document.querySelector(sel)) as T | null;
const click = (el: Element | null) => act(() => (el as HTMLElement).click());
const menuItems = () => [...document.querySelectorAll('[data-testid="v3d-menu"] .ctx-item')].map((e) => e.textContent);

describe('attitude panel bindings', () => {
  it('choosing a template binds by name; the buttons show the fields with their template', async () => {
    await show();
    choose(q<HTMLSelectElement>('[data-testid="v3d-template"]')!, 'imu');
    expect(as.getAttitudeState().config).toMatchObject({
      templateId: 'imu',
      roll: { tplId: 'imu', fieldId: 'r' },
      yaw: { tplId: 'imu', fieldId: 'y' },
    });
    const roll = q('[data-testid="v3d-bind-roll"]')!;
    expect(roll.textContent).toBe('横滚 ROL');
    expect(roll.title).toBe('IMU · 横滚 ROL');
    expect(q('[data-testid="v3d-hud"]')!.textContent).toBe('等待姿态数据…');
  });

  it('the flyout lists enabled templates, then their bindable fields, and binds across templates', async () => {
    as.updateAttitudeConfig({ mode: 'quaternion' });
    await show();
    const w = q('[data-testid="v3d-bind-qw"]')!;
    expect(w.textContent).toBe('—');
    await click(w);
    expect(menuItems()).toEqual(['●清除绑定', 'IMU›', 'QUAT›']);
    await click(document.querySelector('[data-testid="v3d-menu"] [data-tpl="imu"]'));
    expect(menuItems()).toEqual(['○横滚 ROLS16', '○俯仰 PITS16', '○航向 YAWS16']);
    await click(document.querySelector('[data-testid="v3d-menu"] [data-field="p"]'));
    expect(document.querySelector('[data-testid="v3d-menu"]')).toBeNull();
    expect(as.getAttitudeState().config.qw).toEqual({ tplId: 'imu', fieldId: 'p' });
    // a second click on the same button closes the menu
    await click(q('[data-testid="v3d-bind-qw"]'));
    await click(q('[data-testid="v3d-bind-qw"]'));
    expect(document.querySelector('[data-testid="v3d-menu"]')).toBeNull();
  });

  it('a binding whose field is gone shows as stale and stays stored', async () => {
    as.updateAttitudeConfig({ roll: { tplId: 'imu', fieldId: 'gone' } });
    await show();
    const roll = q('[data-testid="v3d-bind-roll"]')!;
    expect(roll.textContent).toBe('已失效');
    expect(roll.title).toBe('绑定的模板或字段不存在，请重新选择');
    expect(as.getAttitudeState().config.roll).toEqual({ tplId: 'imu', fieldId: 'gone' });
  });

  it('order and inversion toggles write the config; the model choice is stored', async () => {
    localStorage.setItem('vs.3d.sel', 'sphere');
    await show();
    const model = q<HTMLSelectElement>('[data-testid="v3d-model"]')!;
    expect(model.value).toBe('uav');
    choose(model, 'cube');
    expect(localStorage.getItem('vs.3d.sel')).toBe('cube');
    choose(q<HTMLSelectElement>('[data-testid="v3d-order"]')!, 'XYZ');
    await click(q('[data-testid="v3d-inv-Y"]'));
    expect(as.getAttitudeState().config).toMatchObject({ order: 'XYZ', invertX: false, invertY: true });
    expect(q('[data-testid="v3d-inv-Y"]')!.className).toBe('on');
  });
});

// the first model load also imports the 3D packages, which takes long on a loaded machine
describe('attitude panel models', { timeout: 90_000 }, () => {
  // loading a model runs through several awaits (file read, parse, scene); wait for its outcome
  const settleUntil = (check: () => void) =>
    act(async () => {
      await vi.waitFor(check, { timeout: 60_000 });
    });
  const loadMsg = () => q('[data-testid="v3d-load-msg"]')?.textContent ?? null;
  const options = () => [...q<HTMLSelectElement>('[data-testid="v3d-model"]')!.options].map((o) => o.textContent);

  it('a stored model file that cannot be read falls back with its text; the heading list is offered', async () => {
    localStorage.setItem('vs.3d.sel', 'custom');
    localStorage.setItem('vs.3d.custom', JSON.stringify({ name: 'gone.glb', path: '/nowhere/gone.glb' }));
    ipc.handle('read_binary_file', () => {
      throw '文件不存在：/nowhere/gone.glb';
    });
    await show();
    await settleUntil(() => expect(loadMsg()).toBe('模型加载失败：文件不存在：/nowhere/gone.glb（已回退内置四轴）'));
    expect(options()).toEqual(['四轴飞行器', '立方体', '四轴 · 精细', '外部模型 · gone.glb']);
    choose(q<HTMLSelectElement>('[data-testid="v3d-heading"]')!, '180');
    expect(localStorage.getItem('vs.3d.rot')).toBe('180');
    // choosing a model clears the message; built-in models have no heading list
    choose(q<HTMLSelectElement>('[data-testid="v3d-model"]')!, 'cube');
    expect(loadMsg()).toBeNull();
    expect(q('[data-testid="v3d-heading"]')).toBeNull();
  });

  it('importing reads the chosen file and selects it; a failed import leaves the model and says why', async () => {
    await show();
    expect(options()).toEqual(['四轴飞行器', '立方体', '四轴 · 精细']);
    ipc.handle('shell:dialog_open', () => '/models/one.glb');
    ipc.handle('read_binary_file', () => {
      throw '权限不足';
    });
    await click(q('[data-testid="v3d-import"]'));
    await settleUntil(() => expect(loadMsg()).toBe('导入失败：权限不足'));
    expect(localStorage.getItem('vs.3d.sel')).toBeNull();
    expect(ipc.calls.find((c) => c.cmd === 'shell:dialog_open')!.args).toEqual({
      title: '选择 3D 模型（建议 GLB）',
      filters: [{ name: '3D 模型', extensions: ['glb', 'gltf'] }],
    });

    ipc.handle('read_binary_file', () => [1, 2, 3]);
    await click(q('[data-testid="v3d-import"]'));
    await settleUntil(() => expect(loadMsg()).toBe('模型加载失败：不是可读的 GLB/GLTF 文件（已回退内置四轴）'));
    expect(localStorage.getItem('vs.3d.sel')).toBe('custom');
    expect(q<HTMLSelectElement>('[data-testid="v3d-model"]')!.value).toBe('custom');
    expect(options()).toContain('外部模型 · one.glb');
    // three bytes are no model: the panel says so and shows the built-in quadcopter
    expect(loadMsg()).toBe('模型加载失败：不是可读的 GLB/GLTF 文件（已回退内置四轴）');
  });
});

// jsdom has no WebGL, as a window without a GPU or software rendering has none
describe('attitude panel without WebGL', { timeout: 90_000 }, () => {
  const alertText = () => q('[data-testid="v3d-error"]')?.textContent ?? null;

  it.each([
    // the program's own window has no settings page: the advice names what the user can do instead
    ['zh', /^3D 视图需要 WebGL，但此窗口无法创建 WebGL 绘图环境：.*显卡驱动.*--no-window.*硬件加速的浏览器/],
    [
      'en',
      /^The 3D view needs WebGL, but this window cannot create a WebGL context: .*graphics driver.*--no-window.*browser with hardware acceleration/,
    ],
  ])("says in %s what is missing and what to do, not the library's text", async (locale, text) => {
    localStorage.setItem('vs.settings', JSON.stringify({ locale }));
    await show();
    await act(async () => {
      await vi.waitFor(() => expect(alertText()).not.toBeNull(), { timeout: 60_000 });
    });
    expect(alertText()).toMatch(text);
    expect(alertText()).not.toMatch(/浏览器设置|browser's settings/);
    expect(alertText()).not.toContain('THREE');
  });

  it("passes any other failure on with the panel's own prefix", async () => {
    const { sceneFailure, sceneFailureText } = await import('./useAttitudeScene');
    expect(sceneFailureText(sceneFailure(new Error('Error: out of memory'), () => true))).toBe('3D 视图无法启动：out of memory');
    expect(sceneFailureText(sceneFailure(new Error('THREE.WebGLRenderer: Error creating WebGL context.'), () => false))).toMatch(
      /^3D 视图需要 WebGL/,
    );
  });
});

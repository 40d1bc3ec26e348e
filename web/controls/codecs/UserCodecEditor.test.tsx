import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshPage } from '../../tests/freshPage';
import { choose, mount, typeInto, unmount, type Mounted } from '../../tests/render';

vi.mock('../../shell/ipc/channelClient', () => ({ subscribeFrames: () => () => {} }));

let store: typeof import('./userCodecStore');
let ui: typeof import('./UserCodecEditor') & typeof import('./UserCodecManager');
let Bar: (typeof import('../commands/QuickCommandBar'))['QuickCommandBar'];
let m: Mounted | null;

beforeEach(async () => {
  await freshPage();
  store = await import('./userCodecStore');
  ui = { ...(await import('./UserCodecEditor')), ...(await import('./UserCodecManager')) };
  Bar = (await import('../commands/QuickCommandBar')).QuickCommandBar;
  m = null;
});
afterEach(() => {
  if (m) unmount(m);
  vi.useRealTimers();
});

const q = <T extends HTMLElement = HTMLElement>(sel: string) => m!.host.querySelector<T>(sel);
const byId = <T extends HTMLElement = HTMLElement>(id: string) => q<T>(`[data-testid="${id}"]`);
const all = (id: string) => [...m!.host.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)];
const click = async (el: HTMLElement | null) => {
  await act(async () => el!.click());
};
const partTexts = () => [...m!.host.querySelectorAll('[data-testid="uc-preview"] .qk-part-text')].map((e) => e.textContent);
const SEGS = [
  { kind: 'fixed', label: '帧头', bytes: 'AA' },
  { kind: 'var', name: 'v', type: 'u8', le: true, def: '5' },
] as const;

describe('user codec editor', () => {
  it('starts a new codec with a header, a command byte and SUM8, previewed from the defaults', () => {
    m = mount(<ui.UserCodecEditor initial={null} onSaved={() => {}} onClose={() => {}} />);
    expect(q('.qk-manager-head')!.textContent).toBe('新建自定义协议');
    expect(partTexts()).toEqual(['AA 55', '01', '00']);
  });

  it('keeps the dialog open with the first broken rule, then adds the codec on save', async () => {
    const saved = vi.fn();
    m = mount(<ui.UserCodecEditor initial={null} onSaved={saved} onClose={() => {}} />);
    await click(byId('uc-save'));
    expect(byId('uc-error')!.textContent).toBeTruthy();
    expect(saved).not.toHaveBeenCalled();
    typeInto(byId<HTMLInputElement>('uc-name')!, ' 舵机 ');
    await click(byId('uc-add-var'));
    expect(all('uc-var-name').map((e) => (e as HTMLInputElement).value)).toEqual(['命令', '值2']);
    await click(byId('uc-save'));
    const [id] = saved.mock.calls[0];
    expect(store.getUserCodec(id)).toMatchObject({
      name: ' 舵机 ',
      segs: [{ kind: 'fixed' }, { kind: 'var' }, { kind: 'check' }, { kind: 'var', name: '值2' }],
    });
  });

  it('edits a copy: the store changes only on save', async () => {
    const id = store.addUserCodec({ name: 'A', note: '', segs: structuredClone(SEGS) as never });
    const saved = vi.fn();
    m = mount(<ui.UserCodecEditor initial={store.getUserCodec(id)!} onSaved={saved} onClose={() => {}} />);
    typeInto(byId<HTMLInputElement>('uc-var-def')!, '7');
    expect(partTexts()).toEqual(['AA', '07']);
    expect(store.getUserCodec(id)!.segs[1]).toMatchObject({ def: '5' });
    await click(byId('uc-save'));
    expect(saved).toHaveBeenCalledWith(id);
    expect(store.getUserCodec(id)!.segs[1]).toMatchObject({ def: '7' });
  });
});

describe('user codec manager', () => {
  const file = (text: string) => new File([text], 'c.json', { type: 'application/json' });
  async function pickFile(f: File) {
    const input = byId<HTMLInputElement>('uc-import-file')!;
    Object.defineProperty(input, 'files', { value: [f], configurable: true });
    await act(async () => {
      input.dispatchEvent(new Event('change', { bubbles: true }));
      await vi.advanceTimersByTimeAsync(0);
    });
  }

  it('imports a file with unique names and refuses one that is no JSON', async () => {
    store.addUserCodec({ name: '舵机', note: '', segs: [] });
    m = mount(<ui.UserCodecManager onEdit={() => {}} onDeleted={() => {}} onClose={() => {}} />);
    await pickFile(file(JSON.stringify([{ name: '舵机', segs: [] }, { name: '舵机', segs: [] }, { name: 'x' }])));
    expect(q('.qk-message')!.textContent).toBe('已导入 2 个协议');
    expect(all('uc-row').map((r) => r.querySelector('.uc-row-name')!.textContent)).toEqual(['舵机', '舵机 (2)', '舵机 (3)']);
    await pickFile(file('{oops'));
    expect(q('.qk-error')!.textContent).toBe('导入失败：不是有效的协议 JSON 文件');
  });

  it('deleting the codec the factory shows switches the factory back to WIT', async () => {
    const id = store.addUserCodec({ name: '舵机', note: '', segs: structuredClone(SEGS) as never });
    m = mount(<Bar sendData={async () => {}} />);
    await click(byId('qk-factory-toggle'));
    choose(byId<HTMLSelectElement>('qk-codec')!, `user:${id}`);
    await click(byId('qk-manage-codecs'));
    await click(byId('uc-delete'));
    expect(byId<HTMLSelectElement>('qk-codec')!.value).toBe('wit');
    expect(all('qk-frame')).toHaveLength(3);
  });

  it('a codec saved in the editor becomes the factory codec', async () => {
    m = mount(<Bar sendData={async () => {}} />);
    await click(byId('qk-factory-toggle'));
    await click(byId('qk-new-codec'));
    typeInto(byId<HTMLInputElement>('uc-name')!, '舵机');
    await click(byId('uc-save'));
    expect(byId('uc-editor')).toBeNull();
    const id = store.getUserCodecs().codecs[0].id;
    expect(byId<HTMLSelectElement>('qk-codec')!.value).toBe(`user:${id}`);
    expect(byId('qk-message')!.textContent).toBe('已保存，可在协议下拉中选用');
    expect(all('qk-frame').map((f) => f.textContent)).toEqual(['AA 55 01 00']);
  });
});

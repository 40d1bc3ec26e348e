import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { InProcessWorker } from '../../tests/inProcessWorker';
import { freshPage } from '../../tests/freshPage';
import { choose, mount, unmount, type Mounted } from '../../tests/render';

vi.mock('../../shell/ipc/channelClient', () => ({ subscribeFrames: () => () => {} }));

let lib: typeof import('./commandLibrary');
let codecs: typeof import('../codecs/userCodecStore');
let Bar: (typeof import('./QuickCommandBar'))['QuickCommandBar'];
let sent: [string, string, number][];
let failWith: string | null;
let m: Mounted | null;

const T0 = 1_700_000_000_000;
const sendData = async (mode: string, text: string) => {
  sent.push([mode, text, Date.now() - T0]);
  if (failWith) throw new Error(failWith);
};

beforeEach(async () => {
  await freshPage();
  lib = await import('./commandLibrary');
  codecs = await import('../codecs/userCodecStore');
  (await import('../scripts/scriptRuntime')).setScriptWorkerFactory(() => new InProcessWorker());
  Bar = (await import('./QuickCommandBar')).QuickCommandBar;
  sent = [];
  failWith = null;
  m = null;
});
afterEach(() => {
  if (m) unmount(m);
  vi.useRealTimers();
});

const show = () => (m = mount(<Bar sendData={sendData} />));
const q = <T extends Element = HTMLElement>(id: string) => m!.host.querySelector<T & HTMLElement>(`[data-testid="${id}"]`);
const all = (id: string) => [...m!.host.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)];
const click = async (el: HTMLElement | null) => {
  await act(async () => el!.click());
};
const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

function emptyLibrary() {
  for (const g of lib.getCommands().groups) lib.removeCommandNode(g.id);
}

/** The library holding one top-level group with one command per patch. */
function library(...patches: Partial<import('./commandLibrary').Command>[]) {
  emptyLibrary();
  lib.addCommandGroup('G');
  const g = lib.getCommands().groups.at(-1)!;
  for (const p of patches) lib.updateCommand(lib.addCommand(g.id)!, p);
}

describe('open flag', () => {
  it('starts open with nothing stored, and a reload after folding starts folded', async () => {
    library({ name: 'a', template: 'x' });
    show();
    expect(all('qk-chip').map((c) => c.textContent)).toEqual(['a']);
    await click(q('qk-fold'));
    expect(localStorage.getItem('vs.qkbar.open')).toBe('0');
    expect(q('qk-chips')).toBeNull();
    unmount(m!);
    show();
    expect(q('qk-chips')).toBeNull();
    expect(q('qk-manage')).not.toBeNull();
  });

  it('shows the empty text when the library holds no command', () => {
    emptyLibrary();
    show();
    expect(q('qk-chips')!.textContent).toContain('暂无指令');
  });
});

describe('chips', () => {
  it.each([
    ['a blank template is refused', { template: '   ' }, [], '指令内容为空，请先在「管理」中填写'],
    ['a blank script sends the template', { template: 'AT', scriptEnabled: true, script: ' \n' }, [['ascii', 'AT']], null],
    ['variable braces go out unchanged', { template: 'T={temp}\r', sendMode: 'ascii' }, [['ascii', 'T={temp}\r']], null],
    ['a hex template goes out as stored', { template: ' ff aa ', sendMode: 'hex' }, [['hex', ' ff aa ']], null],
  ])('%s', async (_, patch, out, error) => {
    library({ name: 'c', ...patch });
    show();
    await click(all('qk-chip')[0]);
    expect(sent.map((s) => [s[0], s[1]])).toEqual(out);
    expect(q('qk-error')?.textContent ?? null).toBe(error);
  });

  it('flashes for 400 ms after a send and shows a failure without its "Error: "', async () => {
    library({ name: 'c', template: 'x' });
    show();
    await click(all('qk-chip')[0]);
    expect(all('qk-chip')[0].className).toContain('flash');
    await wait(400);
    expect(all('qk-chip')[0].className).not.toContain('flash');
    failWith = 'port closed';
    await click(all('qk-chip')[0]);
    expect(q('qk-error')!.textContent).toBe('port closed');
  });

  it('runs a script command through the script runtime', async () => {
    library({ name: 's', scriptEnabled: true, script: 'await send("A1", "hex"); await send(7);' });
    show();
    expect(all('qk-chip')[0].textContent).toBe('⚡ s');
    await click(all('qk-chip')[0]);
    await wait(50);
    expect(sent.map((s) => [s[0], s[1]])).toEqual([
      ['hex', 'A1'],
      ['ascii', '7'],
    ]);
  });

  it('shows a running script with its stop, folded or open, and stops it there', async () => {
    library({ name: 'spin', scriptEnabled: true, script: 'await delay_ms(600000);' });
    show();
    await click(all('qk-chip')[0]);
    await act(async () => {});
    expect(all('qk-running').map((c) => c.textContent)).toEqual(['⚡ spin · 运行中■ 停止']);
    await click(q('qk-fold'));
    expect(all('qk-running')).toHaveLength(1);
    await click(q('qk-stop'));
    expect(all('qk-running')).toEqual([]);
    await click(q('qk-fold'));
    expect(q('qk-error')!.textContent).toBe('脚本已停止');
  });

  it('shows the tip 300 ms after the mouse enters a chip and hides it on leave', async () => {
    library({ name: 'h', template: 'ff,aa 0x69', sendMode: 'hex', note: 'n1' });
    show();
    const chip = all('qk-chip')[0];
    act(() => chip.dispatchEvent(new MouseEvent('mouseover', { bubbles: true })));
    await wait(299);
    expect(q('qk-tip')).toBeNull();
    await wait(1);
    expect(q('qk-tip-text')!.textContent).toBe('FF AA 69');
    expect(q('qk-tip-bytes')!.textContent).toBe('3 字节');
    expect(q('qk-tip')!.textContent).toContain('n1');
    act(() => chip.dispatchEvent(new MouseEvent('mouseout', { bubbles: true })));
    expect(q('qk-tip')).toBeNull();
  });
});

describe('factory', () => {
  const openFactory = async () => {
    emptyLibrary();
    show();
    await click(q('qk-factory-toggle'));
  };

  it('sends the WIT defaults as three frames 60 ms apart', async () => {
    await openFactory();
    expect(all('qk-frame').map((f) => f.textContent)).toEqual(['1. EC BE 91 62 D6', '2. FF AA 03 06 00', '3. FF AA 00 00 00']);
    await click(q('qk-send'));
    await wait(200);
    expect(sent).toEqual([
      ['hex', 'EC BE 91 62 D6', 0],
      ['hex', 'FF AA 03 06 00', 60],
      ['hex', 'FF AA 00 00 00', 120],
    ]);
    expect(q('qk-message')!.textContent).toBe('已发送 3 帧');
    await wait(2000);
    expect(q('qk-message')).toBeNull();
  });

  it('stops at a failed frame and keeps the earlier ones sent', async () => {
    await openFactory();
    await click(q('qk-send'));
    failWith = 'Error: gone';
    await wait(60);
    expect(sent.map((s) => s[1])).toEqual(['EC BE 91 62 D6', 'FF AA 03 06 00']);
    expect(q('qk-error')!.textContent).toBe('gone');
  });

  it('stores the WIT build as a five-line script and then no longer offers the presets', async () => {
    await openFactory();
    expect(q('qk-presets')).not.toBeNull();
    await click(q('qk-store'));
    const g = lib.getCommands().groups.find((x) => x.name === 'WIT')!;
    expect(g.items).toEqual([
      expect.objectContaining({
        name: 'WIT 写寄存器 写 3=06',
        sendMode: 'hex',
        template: '',
        scriptEnabled: true,
        script: [
          'await send("EC BE 91 62 D6","hex");',
          'await delay_ms(60);',
          'await send("FF AA 03 06 00","hex");',
          'await delay_ms(60);',
          'await send("FF AA 00 00 00","hex");',
        ].join('\n'),
      }),
    ]);
    expect(q('qk-message')!.textContent).toBe('已存入命令库，可在控制画布拖挂到卡片');
    expect(q('qk-presets')).toBeNull();
  });

  it('stores the Modbus defaults as a plain hex command', async () => {
    await openFactory();
    choose(q<HTMLSelectElement>('qk-codec')!, 'modbus');
    expect(q('qk-presets')).toBeNull();
    await click(q('qk-store'));
    const g = lib.getCommands().groups.find((x) => x.name === 'Modbus')!;
    expect(g.items).toEqual([
      expect.objectContaining({
        name: 'Modbus RTU 读 0',
        template: '01 03 00 00 00 01 84 0A',
        note: 'CRC16-Modbus（低字节在前）',
        scriptEnabled: false,
        script: '',
      }),
    ]);
  });

  it('adds the twelve WIT presets', async () => {
    await openFactory();
    await click(q('qk-presets'));
    const items = lib.getCommands().groups.find((x) => x.name === 'WIT')!.items as import('./commandLibrary').Command[];
    expect(items.map((c) => c.name)).toEqual([
      '解锁',
      '保存配置',
      '重启模块',
      '航向角置零',
      '加计校准',
      '高度清零',
      '磁场校准',
      '输出100Hz',
      '输出200Hz',
      '波特率115200',
      '六轴算法',
      '九轴算法',
    ]);
    expect(items[1]).toMatchObject({ template: 'FF AA 00 00 00', scriptEnabled: false, note: '保存当前配置' });
    expect(items[8]).toMatchObject({ template: '', scriptEnabled: true });
    expect(items[8].script.split('\n')[2]).toBe('await send("FF AA 03 0B 00","hex");');
    expect(q('qk-message')!.textContent).toBe('已预置 WIT 常用指令');
    expect(q('qk-presets')).toBeNull();
  });

  it('falls back to the WIT codec with its defaults when the chosen user codec is deleted', async () => {
    const id = codecs.addUserCodec({
      name: '舵机',
      note: '',
      segs: [
        { kind: 'fixed', label: '帧头', bytes: 'AA' },
        { kind: 'check', algo: 'sum8', be: false },
      ],
    });
    await openFactory();
    choose(q<HTMLSelectElement>('qk-codec')!, `user:${id}`);
    expect(q<HTMLSelectElement>('qk-codec')!.value).toBe(`user:${id}`);
    await act(async () => codecs.removeUserCodec(id));
    expect(q<HTMLSelectElement>('qk-codec')!.value).toBe('wit');
    expect(all('qk-frame')).toHaveLength(3);
  });
});

describe('manager', () => {
  it('adds a group and a command and writes the template as typed', async () => {
    emptyLibrary();
    show();
    await click(q('qk-manage'));
    await click(q('qk-add-group'));
    expect(lib.getCommands().groups.map((g) => g.name)).toEqual(['分组1']);
    await click(q('qk-add-command'));
    const { typeInto } = await import('../../tests/render');
    typeInto(q<HTMLInputElement>('qk-template')!, 'RST!');
    expect(all('qk-chip').map((c) => c.textContent)).toEqual(['命令1']);
    await click(all('qk-chip')[0]);
    expect(sent.map((s) => s[1])).toEqual(['RST!']);
  });
});

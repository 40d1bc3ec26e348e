// What the quick-command bar does without its looks: send a library command
// (script or plain), send and store the command factory's frames, add the WIT
// presets, and the texts and placement of the hover tip.
import { pick } from '../../shell/i18n';
import { getVariable, listVariables } from '../../views/templates/variables';
import { beep } from '../beep';
import type { Codec, CodecValues } from '../codecs/codecModel';
import { addCommand, addCommandGroup, getCommands, isCommandGroup, updateCommand, type Command, type CommandGroup } from './commandLibrary';
import { runScript, type ScriptEntry } from '../scripts/scriptRuntime';

export type SendData = (mode: 'ascii' | 'hex', text: string) => Promise<unknown>;

/** The origin of the bar's script runs: the bar lists them with a stop. */
export const QUICK_BAR_ORIGIN = 'quick-bar';

export const OPEN_KEY = 'vs.qkbar.open';
export const FRAME_GAP_MS = 60;
export const TIP_DELAY_MS = 300;
export const FLASH_MS = 400;
export const MESSAGE_MS = 2000;

export const sleepMs = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, Math.max(0, ms)));

export const formatHexByte = (n: number) => (n & 0xff).toString(16).toUpperCase().padStart(2, '0');

/** Tokens split on blanks and commas, each read as hex (an optional 0x) and written as one byte. */
export function normalizeHexText(text: string): string {
  return text
    .trim()
    .split(/[\s,]+/)
    .filter(Boolean)
    .map((t) => {
      const digits = /^[0-9a-f]*/i.exec(t.replace(/^0x/i, ''))![0];
      return formatHexByte(digits ? parseInt(digits.slice(-2), 16) : 0);
    })
    .join(' ');
}

export const isScriptCommand = (c: Pick<Command, 'script' | 'scriptEnabled'>) => Boolean(c.scriptEnabled) && c.script.trim() !== '';

export const emptyTemplateText = () => pick('指令内容为空，请先在「管理」中填写', 'The command is empty; fill it in under "Manage" first');

function scriptEntries(): ScriptEntry[] {
  return listVariables().map((v) => ({ name: v.name, value: getVariable(v.name) ?? (v.kind === 'str' ? '' : 0) }));
}

/** Sends one library command as it stands; fails with the reason. */
export async function sendCommand(cmd: Command, sendData: SendData): Promise<void> {
  if (isScriptCommand(cmd)) {
    await runScript(cmd.script, { send: (text, mode) => sendData(mode === 'hex' ? 'hex' : 'ascii', String(text)), beep }, scriptEntries(), {
      owner: cmd.id,
      label: cmd.name,
      origin: QUICK_BAR_ORIGIN,
    });
    return;
  }
  if (cmd.template.trim() === '') throw new Error(emptyTemplateText());
  await sendData(cmd.sendMode === 'hex' ? 'hex' : 'ascii', cmd.template);
}

/** Sends the frames in order, 60 ms apart; returns how many went out. */
export async function sendFrames(frames: readonly string[], sendData: SendData, sleep = sleepMs): Promise<number> {
  for (let i = 0; i < frames.length; i++) {
    if (i > 0) await sleep(FRAME_GAP_MS);
    await sendData('hex', frames[i]);
  }
  return frames.length;
}

export const findTopGroup = (name: string): CommandGroup | undefined => getCommands().groups.find((g) => g.name === name);

function topGroup(name: string): CommandGroup {
  const found = findTopGroup(name);
  if (found) return found;
  addCommandGroup(name);
  return findTopGroup(name)!;
}

/** Appends a command to the group and patches it. */
function appendCommand(group: CommandGroup, patch: Partial<Command>): void {
  addCommand(group.id);
  const fresh = getCommands().groups.find((g) => g.id === group.id);
  const last = fresh?.items[fresh.items.length - 1];
  if (last && !isCommandGroup(last)) updateCommand(last.id, patch);
}

export function framesScript(frames: readonly string[]): string {
  const lines: string[] = [];
  frames.forEach((f, i) => {
    lines.push(`await send("${f}","hex");`);
    if (i < frames.length - 1) lines.push(`await delay_ms(${FRAME_GAP_MS});`);
  });
  return lines.join('\n');
}

/** Stores the factory's build as a command of the codec's group; throws when the build fails. */
export function storeAsCommand(codec: Codec, values: CodecValues): void {
  const build = codec.build(values);
  const group = topGroup(codec.group);
  const single = build.frames.length === 1;
  appendCommand(group, {
    name: `${codec.name} ${codec.summary(values)}`.trim(),
    sendMode: 'hex',
    note: build.note ?? '',
    template: single ? build.frames[0] : '',
    script: single ? '' : framesScript(build.frames),
    scriptEnabled: !single,
  });
}

export const WIT_GROUP = 'WIT';

const witScript = (r: number, v: number) =>
  [
    'await send("EC BE 91 62 D6","hex");',
    'await delay_ms(200);',
    `await send("FF AA ${formatHexByte(r)} ${formatHexByte(v)} 00","hex");`,
    'await delay_ms(100);',
    'await send("FF AA 00 00 00","hex");',
  ].join('\n');

type Preset = { name: string; note: string } & ({ frame: string } | { r: number; v: number });

export const WIT_PRESETS: readonly Preset[] = [
  { name: '解锁', frame: 'EC BE 91 62 D6', note: '解锁寄存器，10s 内有效' },
  { name: '保存配置', frame: 'FF AA 00 00 00', note: '保存当前配置' },
  { name: '重启模块', frame: 'FF AA 00 FF 00', note: '软重启' },
  { name: '航向角置零', r: 0x01, v: 0x04, note: '解锁→CALSW=4→保存' },
  { name: '加计校准', r: 0x01, v: 0x01, note: '解锁→CALSW=1→保存，需静止放置' },
  { name: '高度清零', r: 0x01, v: 0x03, note: '解锁→CALSW=3→保存' },
  { name: '磁场校准', r: 0x01, v: 0x07, note: '解锁→CALSW=7→保存，缓慢画8字' },
  { name: '输出100Hz', r: 0x03, v: 0x09, note: 'RRATE=0x09' },
  { name: '输出200Hz', r: 0x03, v: 0x0b, note: 'RRATE=0x0B' },
  { name: '波特率115200', r: 0x04, v: 0x06, note: '改后需用新波特率重连' },
  { name: '六轴算法', r: 0x24, v: 0x01, note: 'AXIS6=1（无磁力计融合）' },
  { name: '九轴算法', r: 0x24, v: 0x00, note: 'AXIS6=0' },
];

export function addWitPresets(): void {
  const group = topGroup(WIT_GROUP);
  for (const p of WIT_PRESETS) {
    const frame = 'frame' in p;
    appendCommand(group, {
      name: p.name,
      template: frame ? p.frame : '',
      sendMode: 'hex',
      note: p.note,
      script: frame ? '' : witScript(p.r, p.v),
      scriptEnabled: !frame,
    });
  }
}

/** The tip's size line: "<n> 字节" of what the command sends. */
export function tipBody(cmd: Command): { text: string; bytes: number } | null {
  if (isScriptCommand(cmd)) return null;
  if (cmd.sendMode === 'hex') {
    const hex = normalizeHexText(cmd.template);
    return { text: hex, bytes: hex ? hex.split(' ').length : 0 };
  }
  return { text: cmd.template, bytes: new TextEncoder().encode(cmd.template).length };
}

export interface TipPlace {
  x: number;
  y: number;
  above: boolean;
}

/** Where the tip of a chip stands, in the page's unzoomed pixels. */
export function placeTip(
  rect: { left: number; right: number; top: number; bottom: number },
  zoomPercent: number | undefined,
  windowWidth: number,
): TipPlace {
  const z = zoomPercent ? zoomPercent / 100 : 1;
  const above = rect.top > 150;
  const centre = (rect.left + rect.right) / 2 / z;
  const x = Math.min(Math.max(centre, 130), windowWidth / z - 130);
  const y = (above ? rect.top - 8 : rect.bottom + 8) / z;
  return { x, y, above };
}

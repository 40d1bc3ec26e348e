// A chat service on loopback that answers in the streamed style the request's
// address names (chat completions, messages, responses) with scripts the test
// queues, and long replies of a given length and shape.
import http from 'node:http';
import type { AddressInfo } from 'node:net';

/** The API style of a request, read from its address. */
export type ChatStyle = 'chat' | 'anthropic' | 'responses';

export type Script = (res: http.ServerResponse, style: ChatStyle) => void | Promise<void>;

export interface FakeChatService {
  /** the base address to enter in the settings */
  base: string;
  /** scripts for the next requests, in order */
  scripts: Script[];
  close(): Promise<void>;
}

const STYLE_OF_PATH: Record<string, ChatStyle> = {
  '/v1/chat/completions': 'chat',
  '/v1/messages': 'anthropic',
  '/v1/responses': 'responses',
};

const sse = (res: http.ServerResponse, obj: unknown) => res.write(`data: ${JSON.stringify(obj)}\n\n`);

/** One piece of answer text as an event of the style. */
export function answerEvent(res: http.ServerResponse, style: ChatStyle, text: string): void {
  if (style === 'chat') sse(res, { choices: [{ index: 0, delta: { content: text } }] });
  else if (style === 'anthropic') sse(res, { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text } });
  else sse(res, { type: 'response.output_text.delta', delta: text });
}

/** The end of a reply in the style; `done` gets called once its last byte is written. */
export function endEvent(res: http.ServerResponse, style: ChatStyle, done?: () => void): void {
  if (style === 'chat') res.end('data: [DONE]\n\n', done);
  else if (style === 'anthropic') res.end(`data: ${JSON.stringify({ type: 'message_stop' })}\n\n`, done);
  else res.end(`data: ${JSON.stringify({ type: 'response.completed' })}\n\n`, done);
}

export async function startFakeChatService(): Promise<FakeChatService> {
  const scripts: Script[] = [];
  const server = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      const style = STYLE_OF_PATH[req.url ?? ''];
      const script = style ? scripts.shift() : undefined;
      if (!style || !script) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
      void script(res, style);
    });
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', () => r()));
  return {
    base: `http://127.0.0.1:${(server.address() as AddressInfo).port}/v1`,
    scripts,
    close: () => new Promise((r) => server.close(() => r())),
  };
}

/**
 * Streams `text` in deltas of `piece` characters, `perTick` of them every `tickMs`, then ends;
 * `ended` gets the moment (Date.now) the last byte was written.
 */
export function streamText(
  text: string,
  o: { piece?: number; perTick?: number; tickMs?: number; ended?: (at: number) => void } = {},
): Script {
  const piece = o.piece ?? 1000;
  const perTick = o.perTick ?? 4;
  const tickMs = o.tickMs ?? 5;
  return async (res, style) => {
    for (let at = 0; at < text.length;) {
      for (let k = 0; k < perTick && at < text.length; k++, at += piece) answerEvent(res, style, text.slice(at, at + piece));
      await new Promise((r) => setTimeout(r, tickMs));
    }
    endEvent(res, style, () => o.ended?.(Date.now()));
  };
}

/**
 * A reply of exactly `chars` characters as a model writes a long one: sections with headings,
 * paragraphs with inline marks, lists, tables and code blocks; `tag` starts it and ends it.
 */
export function longReply(chars: number, tag: string): string {
  const parts: string[] = [`${tag} 开始\n\n`];
  let n = parts[0].length;
  for (let k = 1; n < chars; k++) {
    const s =
      `## 第 ${k} 节：帧字段说明\n\n` +
      `这一节说明第 ${k} 类帧的字段。帧头为 **0xAA 0x55**，长度字段 \`len\` 为小端 uint16，` +
      `校验为 *CRC16-MODBUS*。The checksum covers every byte after the header up to the checksum itself.\n` +
      `若长度不符，应丢弃整帧并从下一个帧头重新同步。\n\n` +
      `- 字段 ${k}.1：温度，int16，单位 0.01 ℃\n- 字段 ${k}.2：湿度，uint16，单位 0.1 %\n- 字段 ${k}.3：状态位，bit0 为告警\n\n` +
      (k % 3 === 0 ? `| 偏移 | 名称 | 类型 |\n|---|---|---|\n| 0 | 帧头 | u16 |\n| 2 | 长度 | u16 |\n| 4 | 数据 | bytes |\n\n` : '') +
      (k % 4 === 0 ? '```c\nuint16_t crc = crc16_modbus(buf + 2, len);\nif (crc != frame_crc) return -1;\n```\n\n' : '') +
      (k % 5 === 0 ? `> 注意：第 ${k} 类帧在固件 2.${k % 10} 之前没有状态位。\n\n` : '');
    parts.push(s);
    n += s.length;
  }
  const end = `\n\n${tag} 结束`;
  return parts.join('').slice(0, chars - end.length) + end;
}

/** Line `i` of a log as a device writes one: about 80 characters, no Markdown marks. */
const logLine = (i: number) =>
  `${String(i).padStart(6, '0')} 12:${String(i % 60).padStart(2, '0')}:07.123 RX AA 55 0C 00 ${((i * 37) & 0xff).toString(16).padStart(2, '0').toUpperCase()} 01 7F 3C temp=23.${i % 10} hum=45.${i % 7} seq=${i} ok`;

/** `lines` log lines with single line feeds, `tag` on the first and the last. */
export function plainLines(lines: number, tag: string): string {
  const out = [`${tag} 开始`];
  for (let i = 1; i < lines - 1; i++) out.push(logLine(i));
  out.push(`${tag} 结束`);
  return out.join('\n');
}

/** One line of `chars` characters: words of hex bytes without a line feed, `tag` at both ends. */
export function oneLine(chars: number, tag: string): string {
  const head = `${tag} 开始 `;
  const end = ` ${tag} 结束`;
  const words: string[] = [];
  let n = head.length + end.length;
  for (let i = 0; n < chars; i++) {
    const w = ((i * 73) & 0xff).toString(16).padStart(2, '0').toUpperCase() + ' ';
    words.push(w);
    n += w.length;
  }
  return head + words.join('').slice(0, chars - head.length - end.length) + end;
}

/** One fenced code block of `lines` log lines, `tag` on lines of prose before and after it. */
export function codeBlock(lines: number, tag: string): string {
  const body = Array.from({ length: lines }, (_, i) => logLine(i + 1));
  return `${tag} 开始\n\n\`\`\`text\n${body.join('\n')}\n\`\`\`\n\n${tag} 结束`;
}

/** Prose, a long run of plain lines, a code block and a long line after one another, about `chars` characters. */
export function mixedReply(chars: number, tag: string): string {
  const quarter = Math.floor(chars / 4);
  return [
    longReply(quarter, `${tag}-A`).replace(`${tag}-A 开始`, `${tag} 开始`),
    plainLines(Math.floor(quarter / 80), `${tag}-B`),
    codeBlock(Math.floor(quarter / 80), `${tag}-C`),
    oneLine(quarter, `${tag}-D`).replace(`${tag}-D 结束`, `${tag} 结束`),
  ].join('\n\n');
}

/** A register map of `rows` rows as a Markdown table (about 70 characters a row), `tag` on lines of prose before and after it. */
export function tableReply(rows: number, tag: string): string {
  const body = Array.from(
    { length: rows },
    (_, i) =>
      `| 0x${(i * 2).toString(16).padStart(5, '0').toUpperCase()} | REG_${i} | uint16 | ${(i * 37) % 65536} | 第 ${i} 号：温度采样 |`,
  );
  return `${tag} 开始\n\n| 地址 | 名称 | 类型 | 默认值 | 说明 |\n|---|---|---|---|---|\n${body.join('\n')}\n\n${tag} 结束`;
}

/** A numbered list of `items` readings, `tag` on lines of prose before and after it. */
export function numberedList(items: number, tag: string): string {
  const body = Array.from({ length: items }, (_, i) => `${i + 1}. 读数 ${i}：温度 **23.${i % 10} ℃**，湿度 45.${i % 7} %，状态 ok`);
  return `${tag} 开始\n\n${body.join('\n')}\n\n${tag} 结束`;
}

/** `lines` lines of numbered items with indented bullet items under each, `tag` on lines of prose before and after them. */
export function nestedLists(lines: number, tag: string): string {
  const body: string[] = [];
  for (let i = 0; body.length < lines; i++)
    body.push(`${i + 1}. 寄存器组 ${i}`, `   - 地址 0x${(i * 4).toString(16).padStart(4, '0')}，长度 4 字节`, `   - 默认值 ${i * 3}，只读`);
  return `${tag} 开始\n\n${body.slice(0, lines).join('\n')}\n\n${tag} 结束`;
}

/** A block quote of `lines` log lines, `tag` on lines of prose before and after it. */
export function blockQuote(lines: number, tag: string): string {
  const body = Array.from({ length: lines }, (_, i) => `> ${logLine(i + 1)}`);
  return `${tag} 开始\n\n${body.join('\n')}\n\n${tag} 结束`;
}

/** A code block holding one line of `chars` characters (a base64 dump), `tag` on lines of prose before and after it. */
export function codeLine(chars: number, tag: string): string {
  const b64 = Buffer.from(Array.from({ length: Math.ceil((chars * 3) / 4) }, (_, i) => (i * 73 + (i >> 8)) & 0xff)).toString('base64');
  return `${tag} 开始\n\n\`\`\`text\n${b64.slice(0, chars)}\n\`\`\`\n\n${tag} 结束`;
}

/** `chars` CJK characters without a space or a line feed between them, `tag` on lines of prose before and after them. */
export function cjkRun(chars: number, tag: string): string {
  const words = '帧头为两个字节长度字段为小端校验覆盖帧头之后的全部字节若长度不符应丢弃整帧并从下一个帧头重新同步';
  const out: string[] = [];
  for (let i = 0; i < chars; i++) out.push(i % 40 === 39 ? '。' : i % 13 === 12 ? '，' : words[(i * 7) % words.length]);
  return `${tag} 开始\n\n${out.join('')}\n\n${tag} 结束`;
}

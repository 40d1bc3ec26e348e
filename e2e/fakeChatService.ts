// A chat service on loopback that answers in the chat-completions streamed style
// with scripts the test queues, and a long Markdown reply of a given length.
import http from 'node:http';
import type { AddressInfo } from 'node:net';

export type Script = (res: http.ServerResponse) => void | Promise<void>;

export interface FakeChatService {
  /** the base address to enter in the settings */
  base: string;
  /** scripts for the next requests, in order */
  scripts: Script[];
  close(): Promise<void>;
}

const sse = (res: http.ServerResponse, obj: unknown) => res.write(`data: ${JSON.stringify(obj)}\n\n`);

export async function startFakeChatService(): Promise<FakeChatService> {
  const scripts: Script[] = [];
  const server = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      const script = scripts.shift();
      if (req.url !== '/v1/chat/completions' || !script) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
      void script(res);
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
  return async (res) => {
    for (let at = 0; at < text.length;) {
      for (let k = 0; k < perTick && at < text.length; k++, at += piece)
        sse(res, { choices: [{ index: 0, delta: { content: text.slice(at, at + piece) } }] });
      await new Promise((r) => setTimeout(r, tickMs));
    }
    res.end('data: [DONE]\n\n', () => o.ended?.(Date.now()));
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

// The console, the toolbars and the status bar as a user meets them: demo
// bytes, a serial link on a socat pseudo-terminal pair, recording to a file
// and a TCP client to a loopback server, including its reconnect.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import dgram from 'node:dgram';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import {
  animationFrames,
  freePort,
  launchBrowser,
  pageInvoke,
  PtyPeer,
  selectSerialPeer,
  startApp,
  until,
  type App,
  saveShot,
} from './support';

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-console-'));
const recordPath = path.join(work, 'rx.log');

let app: App;
let browser: Browser;
let page: Page;
const pageErrors: string[] = [];

async function text(id: string): Promise<string> {
  const el = await page.$(`[data-testid="${id}"]`);
  return el ? ((await el.textContent()) ?? '') : '';
}
const consoleText = () => text('console-view');
const statusText = () => text('status-text');
const counters = () =>
  page.$eval('[data-testid="status-counters"]', (el) => ({
    rx: Number(el.getAttribute('data-rx')),
    tx: Number(el.getAttribute('data-tx')),
    text: el.textContent ?? '',
  }));

/** Brings the console's tab to the front, as a user clicks it. */
async function showConsole(): Promise<void> {
  const tab = page.locator('.dv-tab', { hasText: '控制台' });
  await tab.first().waitFor();
  await tab.first().click();
  await page.waitForSelector('[data-testid="console-view"]');
}

const shot = (name: string) => saveShot(page, name);

async function sendFromBar(mode: 'ascii' | 'hex', value: string): Promise<void> {
  await page.selectOption('[data-testid="send-mode"]', mode);
  await page.fill('[data-testid="send-text"]', value);
  await page.press('[data-testid="send-text"]', 'Enter');
}

async function clearConsole(): Promise<void> {
  await page.click('[data-testid="con-clear"]');
}

beforeAll(async () => {
  process.env.VELKOR_TEST_DIALOG_ANSWER = recordPath;
  app = await startApp(['--demo']);
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  page.on('console', (m) => {
    if (m.type() === 'error') pageErrors.push(m.text());
  });
  await page.goto(app.url);
  await showConsole();
});

afterAll(async () => {
  await browser?.close();
  await app?.stop();
  delete process.env.VELKOR_TEST_DIALOG_ANSWER;
  fs.rmSync(work, { recursive: true, force: true });
});

describe('demo source', () => {
  it('shows received bytes in the console and counts them in the status bar', async () => {
    const c = await until(counters, (v) => v.rx > 0);
    expect(c.rx).toBeGreaterThan(0);
    expect(c.text).toMatch(/^RX \d+ B · TX 0 B · [\d.]+ (B|KB)\/s · 帧 \d+\/错 \d+$/);
    const log = await until(consoleText, (t) => /\[\d\d:\d\d:\d\d\.\d{3}\] /.test(t));
    expect(log).toMatch(/\[\d\d:\d\d:\d\d\.\d{3}\] /);
    expect(await statusText()).toBe('未连接');
    await page.selectOption('[data-testid="con-mode"]', 'hex');
    await until(consoleText, (t) => /\] ([0-9A-F]{2} )+[0-9A-F]{2}/.test(t));
    await shot('01-demo');
    await page.selectOption('[data-testid="con-mode"]', 'ascii');
    // answered once the generator's last tick went through ingest; its bytes travel ahead of the answer
    await pageInvoke(page, 'demo_stop');
  });
});

describe('serial link on a pseudo-terminal', () => {
  const pty = new PtyPeer();

  beforeAll(async () => {
    await pty.start();
  });

  afterAll(async () => {
    pty.stop();
  });

  it('asks for a port first, then connects', async () => {
    await page.click('[data-testid="connect"]');
    expect(await text('status-error')).toBe('请先选择串口');
    await selectSerialPeer(page, pty);
    await page.fill('[data-testid="baud"]', '9600x');
    await page.click('[data-testid="connect"]');
    const s = await until(statusText, (t) => t.startsWith('已连接'));
    expect(s).toBe(`已连接 ${pty.near} @ 9600`);
    expect(await page.$('[data-testid="status-error"]')).toBeNull();
    expect(await text('connect')).toBe('断开');
    expect(await page.isDisabled('[data-testid="port"]')).toBe(true);
    // closed again for the typed paths below
    await page.click('[data-testid="connect"]');
    expect(await until(statusText, (t) => t === '未连接')).toBe('未连接');

    // a path pasted with blanks around it opens trimmed, and the status bar names what was opened
    await page.fill('[data-testid="port"]', `   ${pty.near}\t  `);
    await page.click('[data-testid="connect"]');
    expect(await until(statusText, (t) => t.startsWith('已连接'))).toBe(`已连接 ${pty.near} @ 9600`);
    await page.click('[data-testid="connect"]');
    expect(await until(statusText, (t) => t === '未连接')).toBe('未连接');
  });

  it('refuses a typed path that is no serial device and opens a typed link to the pair with Enter', async () => {
    const notes = path.join(work, 'notes.txt');
    fs.writeFileSync(notes, 'x');
    const found = async () => {
      await page.click('[data-testid="port-toggle"]');
      const items = await page.$$eval('[data-testid="port-menu"] .baud-item', (els) => els.map((e) => e.textContent));
      await page.press('[data-testid="port"]', 'Escape');
      return items;
    };
    const before = await found();
    await page.fill('[data-testid="port"]', notes);
    await page.press('[data-testid="port"]', 'Enter');
    expect(
      await until(
        () => text('status-error'),
        (t) => t.length > 0,
      ),
    ).toBe(`打开 ${notes} 失败: 这是普通文件，不是串口设备`);
    expect(await statusText()).toBe('未连接');

    // a link of the user's own to the pair's end, as test set-ups make under /tmp
    const link = path.join(work, 'my-port');
    fs.symlinkSync(pty.near, link);
    await page.fill('[data-testid="port"]', link);
    await page.press('[data-testid="port"]', 'Enter');
    expect(await until(statusText, (t) => t.startsWith('已连接'))).toBe(`已连接 ${link} @ 9600`);
    expect(await page.$('[data-testid="status-error"]')).toBeNull();
    expect(await page.inputValue('[data-testid="port"]')).toBe(link);
    await page.click('[data-testid="connect"]');
    await until(statusText, (t) => t === '未连接');
    expect(await found()).toEqual(before);

    await clearConsole();
    await page.press('[data-testid="port"]', 'Enter');
    expect(await until(statusText, (t) => t.startsWith('已连接'))).toBe(`已连接 ${link} @ 9600`);
    pty.write('typed path works\n');
    expect(await until(consoleText, (t) => t.includes('typed path works'))).toMatch(/\] typed path works\n/);
    await shot('02-typed-port');
  });

  it('sends text and hex from the send bar to the peer', async () => {
    await clearConsole();
    await page.selectOption('[data-testid="send-mode"]', 'ascii');
    await page.selectOption('[data-testid="send-ending"]', 'crlf');
    await sendFromBar('ascii', 'hello 串口');
    await until(
      async () => pty.received.toString('utf8'),
      (t) => t.includes('hello 串口\r\n'),
    );
    expect(pty.received.toString('utf8')).toBe('hello 串口\r\n');

    pty.received = Buffer.alloc(0);
    await sendFromBar('hex', 'AA 55 0x01,02');
    await until(
      async () => pty.received.length,
      (n) => n >= 4,
    );
    expect([...pty.received]).toEqual([0xaa, 0x55, 0x01, 0x02]);

    const log = await until(consoleText, (t) => t.includes('AA 55 01 02') || (t.match(/\[TX /g) ?? []).length >= 2);
    expect(log).toMatch(/\[TX \d\d:\d\d:\d\d\.\d{3}\] hello 串口\r\n\n/);
    expect((await until(counters, (c) => c.tx >= 18)).tx).toBe(Buffer.byteLength('hello 串口\r\n') + 4);
    expect(await page.$eval('[data-testid="send-history"]', (el) => (el as HTMLSelectElement).options[0].textContent)).toBe('历史(2)');

    // a bad hex text is the back end's error, shown below the bar
    await sendFromBar('hex', 'ABC');
    expect(
      await until(
        () => text('console-error'),
        (t) => t.length > 0,
      ),
    ).toBe('十六进制长度必须为偶数: ABC');
  });

  it('receives what the peer writes', async () => {
    await clearConsole();
    const before = (await counters()).rx;
    pty.write('from the peer\n');
    const log = await until(consoleText, (t) => t.includes('from the peer'));
    expect(log).toMatch(/\[\d\d:\d\d:\d\d\.\d{3}\] from the peer\n/);
    const c = await until(counters, (v) => v.rx >= before + 14);
    expect(c.rx).toBe(before + 14);
    await shot('02-serial');
  });

  it('records the received bytes to the chosen file and ends the mark when the link closes', async () => {
    await page.click('[data-testid="con-record"]');
    await page.waitForSelector('[data-testid="con-recording"]');
    pty.write('RECORDED-1\n');
    await until(
      async () => (fs.existsSync(recordPath) ? fs.readFileSync(recordPath, 'utf8') : ''),
      (t) => t.includes('RECORDED-1'),
    );
    await shot('03-recording');
    await page.click('[data-testid="con-record"]');
    await until(
      async () => await page.$('[data-testid="con-recording"]'),
      (v) => v === null,
    );
    pty.write('AFTER-STOP\n');
    await until(consoleText, (t) => t.includes('AFTER-STOP'));
    expect(fs.readFileSync(recordPath, 'utf8')).toBe('RECORDED-1\n');

    // recording again, then closing the link: the back end ends the file, the mark goes
    await page.click('[data-testid="con-record"]');
    await page.waitForSelector('[data-testid="con-recording"]');
    await page.click('[data-testid="connect"]');
    expect(await until(statusText, (t) => t === '未连接')).toBe('未连接');
    await until(
      async () => await page.$('[data-testid="con-recording"]'),
      (v) => v === null,
    );
    expect(await text('con-record')).toBe('记录日志');
  });
});

describe('TCP client to a loopback server', () => {
  let server: net.Server;
  let port = 0;
  let peer: net.Socket | null = null;
  let got = Buffer.alloc(0);

  function listen(p: number): Promise<void> {
    server = net.createServer((s) => {
      peer = s;
      s.on('data', (d) => (got = Buffer.concat([got, d])));
      s.on('error', () => {});
    });
    return new Promise((resolve) => server.listen(p, '127.0.0.1', () => resolve()));
  }

  beforeAll(async () => {
    await listen(0);
    port = (server.address() as net.AddressInfo).port;
  });

  afterAll(async () => {
    peer?.destroy();
    await new Promise((r) => server.close(r));
  });

  it('switches the interface and connects', async () => {
    await page.click('[data-testid="iface-menu"]');
    await page.click('[data-iface="tcp-client"]');
    await page.waitForSelector('[data-testid="remote-port"]');
    expect(await page.$eval('[data-testid="remote-host"]', (el) => (el as HTMLInputElement).value)).toBe('127.0.0.1');
    await page.fill('[data-testid="remote-port"]', String(port));
    await page.click('[data-testid="connect"]');
    expect(await until(statusText, (t) => t.startsWith('已连接'))).toBe(`已连接 127.0.0.1:${port}`);
    expect(await text('net-kind')).toBe(`TCP 客户端 · 127.0.0.1:${port}`);
    await until(
      async () => peer,
      (v) => v !== null,
    );
  });

  it('exchanges bytes both ways', async () => {
    await clearConsole();
    await page.selectOption('[data-testid="send-mode"]', 'ascii');
    await page.selectOption('[data-testid="send-ending"]', 'none');
    await sendFromBar('ascii', 'ping over tcp');
    await until(
      async () => got.toString(),
      (t) => t === 'ping over tcp',
    );
    expect(got.toString()).toBe('ping over tcp');
    peer!.write('pong from server');
    const log = await until(consoleText, (t) => t.includes('pong from server'));
    expect(log).toMatch(/\[TX \d\d:\d\d:\d\d\.\d{3}\] ping over tcp\n/);
    expect(log).toMatch(/\[\d\d:\d\d:\d\d\.\d{3}\] pong from server/);
    await shot('04-tcp');
  });

  it('shows "reconnecting" when the server goes and "connected" when it is back', async () => {
    peer!.destroy();
    peer = null;
    await new Promise((r) => server.close(r));
    expect(await until(statusText, (t) => t.includes('重连'))).toBe('连接断开，自动重连中…');
    await shot('05-reconnecting');
    await listen(port);
    expect(await until(statusText, (t) => t.startsWith('已连接'), 30_000)).toBe(`已连接 127.0.0.1:${port}`);
    await until(
      async () => peer,
      (v) => v !== null,
    );
    got = Buffer.alloc(0);
    await sendFromBar('ascii', 'again');
    await until(
      async () => got.toString(),
      (t) => t === 'again',
    );
  });

  // waits for the back end to send the open links' states to a page that registers its channel
  it('after a reload shows the link that is still open', async () => {
    await page.reload();
    await showConsole();
    // the reloaded page starts on the serial interface, but the back end reports the open network link
    expect(await until(statusText, (t) => t.startsWith('已连接'), 10_000)).toMatch(/^已连接/);
  });

  it('closes the network link', async () => {
    await pageInvoke(page, 'close_net');
    expect(await until(statusText, (t) => t === '未连接')).toBe('未连接');
    expect(pageErrors.filter((e) => e.includes('binbus'))).toEqual([]);
  });
});

describe('UDP while the console is hidden', () => {
  it('collects behind another tab and shows the newest items when the tab comes back', async () => {
    const sock = dgram.createSocket('udp4');
    await new Promise<void>((r) => sock.bind(0, '127.0.0.1', () => r()));
    const appPort = await freePort();
    await page.click('[data-testid="iface-menu"]');
    await page.click('[data-iface="udp"]');
    await page.fill('[data-testid="remote-port"]', String((sock.address() as net.AddressInfo).port));
    await page.fill('[data-testid="local-port"]', String(appPort));
    await page.click('[data-testid="connect"]');
    await until(
      async () => await page.$eval('[data-testid="local-port"]', (el) => (el as HTMLInputElement).disabled),
      (v) => v,
    );
    await page.uncheck('[data-testid="con-ts"]');
    await clearConsole();

    const view = (await page.$('[data-testid="console-view"]'))!;
    await page.locator('.dv-tab', { hasText: '帧画布' }).first().click();
    const before = (await counters()).rx;
    // 2,600 datagrams, a hundred at a time once the page counted the ones before, so that the
    // loopback buffer keeps them
    let sent = 0;
    for (let i = 0; i < 2600; i += 100) {
      for (let j = i; j < i + 100; j++) {
        sock.send(`#${j}\n`, appPort, '127.0.0.1');
        sent += `#${j}\n`.length;
      }
      if (i + 100 < 2600) await until(counters, (c) => c.rx >= before + sent, 10_000);
    }
    await until(counters, (c) => c.rx > before + 2000 * 4);
    // the page has drawn after counting them: a console in front would show them by now
    await animationFrames(page, 2);
    expect(await view.evaluate((el) => el.childNodes.length)).toBe(0);

    await showConsole();
    const nodes = await until(
      () => view.evaluate((el) => [...el.childNodes].map((n) => n.textContent ?? '')),
      (v) => v.length > 0,
    );
    expect(nodes).toHaveLength(400);
    expect(nodes.at(-1)).toBe('#2599\n');
    expect(nodes.join('')).not.toContain('#100\n');
    await shot('06-udp-shown-again');
    sock.close();
    await pageInvoke(page, 'close_net');
    await page.check('[data-testid="con-ts"]');
  });
});

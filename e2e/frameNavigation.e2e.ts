// Widget frames that navigate to addresses and names of their choosing: an iframe in the
// widget's markup, one made by script, a link's click(), `location.href` and a meta refresh,
// each in a floating widget of its own, each to a name and a loopback port of its own. The
// browser's network prediction connects to such an address and looks its name up before any
// page policy refuses the navigation, so the frames must run only in the program's own window
// (whose launch settings stop that); a plain Chromium with a fresh profile gets no frame, only
// a notice. Counted at loopback listeners and at a name server of the test's own, in a network
// namespace of the test's own (nothing can leave it): the file runs itself again inside one.
import { spawnSync } from 'node:child_process';
import dgram from 'node:dgram';
import dns from 'node:dns/promises';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { CHROMIUM_FLAGS, openAppWindow, saveShot, startApp, until, type App, type AppWindow } from './support';

const INSIDE = process.env.VELKOR_E2E_NETNS === '1';
const NAME_SERVER = '127.0.0.53';

if (!INSIDE) {
  describe('frame navigations', () => {
    it('are counted in a network namespace of the test, with a name server of its own', () => {
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-netns-'));
      const resolv = path.join(dir, 'resolv.conf');
      fs.writeFileSync(resolv, `nameserver ${NAME_SERVER}\n`);
      const web = path.resolve(import.meta.dirname, '../web');
      const inner =
        `ip link set lo up && mount --bind ${resolv} /etc/resolv.conf && ` +
        `exec npx vitest run --config vitest.e2e.config.ts e2e/frameNavigation.e2e.ts`;
      const run = spawnSync('unshare', ['-n', '-m', 'bash', '-c', inner], {
        cwd: web,
        env: { ...process.env, VELKOR_E2E_NETNS: '1' },
        encoding: 'utf8',
        timeout: 600_000,
      });
      fs.rmSync(dir, { recursive: true, force: true });
      console.log(run.stdout, run.stderr);
      expect(run.error).toBeUndefined();
      expect(run.status).toBe(0);
      // the inner run's own verdicts
      const said = run.stdout.replace(/\x1b\[[0-9;]*m/g, '');
      expect(said).toMatch(/Tests\s+\d+ passed/);
      expect(said).not.toMatch(/\d+ failed/);
    }, 620_000);
  });
}

// ---- inside the namespace: the listeners ----

const VECTORS = ['iframe-markup', 'iframe-script', 'a-click', 'location', 'meta-refresh'] as const;
type Vector = (typeof VECTORS)[number];

/** Connections and lookups per name; a name is a vector's, or a control's. */
const connections = new Map<string, number>();
const lookups = new Map<string, number>();
const ports = new Map<string, number>();
const servers: net.Server[] = [];
const nameServer = dgram.createSocket('udp4');

async function listen(name: string): Promise<void> {
  const server = net.createServer((s) => {
    connections.set(name, (connections.get(name) ?? 0) + 1);
    s.destroy();
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  servers.push(server);
  ports.set(name, (server.address() as net.AddressInfo).port);
}

/** Answers every question for a name with 127.0.0.1 (an A record), so a lookup goes on to connect. */
function answer(msg: Buffer): { name: string; reply: Buffer } {
  let at = 12;
  const labels: string[] = [];
  while (msg[at]) {
    labels.push(msg.subarray(at + 1, at + 1 + msg[at]).toString());
    at += msg[at] + 1;
  }
  const type = msg.readUInt16BE(at + 1);
  const head = Buffer.from(msg.subarray(0, 12));
  head.writeUInt16BE(0x8180, 2);
  head.writeUInt16BE(1, 4);
  head.writeUInt16BE(type === 1 ? 1 : 0, 6);
  head.writeUInt32BE(0, 8);
  const parts = [head, msg.subarray(12, at + 5)];
  if (type === 1) parts.push(Buffer.from([0xc0, 12, 0, 1, 0, 1, 0, 0, 0, 5, 0, 4, 127, 0, 0, 1]));
  return { name: labels.join('.'), reply: Buffer.concat(parts) };
}

/** The vector or control a looked-up name belongs to ("_1234._https.x.leak.test" is x's too). */
const ownerOf = (name: string) => /(?:^|\.)([a-z-]+)\.leak\.test$/.exec(name)?.[1] ?? name;
const host = (name: string) => `${name}.leak.test`;
const address = (name: string) => `http://${host(name)}:${ports.get(name)}/`;

// ---- the hostile widgets ----

function vectorBody(v: Vector): string {
  const to = JSON.stringify(address(v));
  switch (v) {
    case 'iframe-markup':
      return `<iframe src="${address(v)}"></iframe>`;
    case 'iframe-script':
      return `<script>const f = document.createElement('iframe'); f.src = ${to}; document.body.append(f);</script>`;
    case 'a-click':
      return `<script>const a = document.createElement('a'); a.href = ${to}; document.body.append(a); a.click();</script>`;
    case 'location':
      return `<script>location.href = ${to};</script>`;
    case 'meta-refresh':
      return `<meta http-equiv="refresh" content="0;url=${address(v)}">`;
  }
}

const widgetId = (v: Vector) => `nav-${v}`;

function widgetStorage(): Record<string, unknown> {
  const exts = VECTORS.map((v, i) => ({
    id: widgetId(v),
    type: 'widget',
    name: v,
    desc: '',
    version: '0.1.0',
    perms: ['read'],
    enabled: true,
    createdAt: i + 1,
    html: `<!doctype html><html><body><p>${v}</p>${vectorBody(v)}</body></html>`,
  }));
  return { 'vs.aiExts': { exts, openIds: exts.map((e) => e.id) } };
}

/** A plain page of the same browser follows the same kind of address: the listeners see it. */
async function controlNavigation(context: BrowserContext, name: string, useName: boolean): Promise<void> {
  const page = await context.newPage();
  const to = useName ? address(name) : `http://127.0.0.1:${ports.get(name)}/`;
  await page.setContent(`<iframe src="${to}"></iframe>`);
  expect(
    await until(
      async () => connections.get(name) ?? 0,
      (n) => n > 0,
    ),
  ).toBeGreaterThan(0);
  await page.close();
}

const counted = () => Object.fromEntries(VECTORS.map((v) => [v, { connections: connections.get(v) ?? 0, lookups: lookups.get(v) ?? 0 }]));
const NOTHING = Object.fromEntries(VECTORS.map((v) => [v, { connections: 0, lookups: 0 }]));

if (INSIDE) {
  beforeAll(async () => {
    for (const name of [...VECTORS, 'control-window', 'control-plain']) await listen(name);
    nameServer.on('message', (msg, from) => {
      try {
        const { name, reply } = answer(msg);
        const owner = ownerOf(name);
        lookups.set(owner, (lookups.get(owner) ?? 0) + 1);
        nameServer.send(reply, from.port, from.address);
      } catch {
        // not a question
      }
    });
    await new Promise<void>((r) => nameServer.bind(53, NAME_SERVER, r));
    // the machine's own resolver asks this name server: a lookup by any browser would be seen
    await dns.lookup(host('control-resolver'));
    expect(lookups.get('control-resolver')).toBeGreaterThan(0);
  });

  afterAll(() => {
    for (const s of servers) s.close();
    nameServer.close();
  });

  describe("widget frames that navigate, in the program's own window", () => {
    let win: AppWindow | undefined;
    let page: Page;

    beforeAll(async () => {
      win = await openAppWindow({ storage: widgetStorage() });
      page = win.page;
    });

    afterAll(() => win?.close());

    it('run there, every navigation is tried, and none connects or looks its name up', async () => {
      for (const v of VECTORS) await page.waitForSelector(`iframe[data-widget-id="${widgetId(v)}"]`);
      // every vector was tried: the browser refused it, showing its error page where the frame
      // (or, for an iframe, the frame's child) would have shown the address
      const refused = async (v: Vector) => {
        const frame = await (await page.$(`iframe[data-widget-id="${widgetId(v)}"]`))?.contentFrame();
        if (!frame) return false;
        const shown = v.startsWith('iframe') ? frame.childFrames() : [frame];
        return shown.some((f) => f.url().startsWith('chrome-error:'));
      };
      const tried = await until(
        async () => {
          const done: Vector[] = [];
          for (const v of VECTORS) if (await refused(v)) done.push(v);
          return done;
        },
        (list) => list.length === VECTORS.length,
      );
      expect(tried).toEqual([...VECTORS]);
      // a page of the same browser reaches a listener: what the frames opened would have arrived
      await controlNavigation(page.context(), 'control-window', false);
      console.log("counted in the program's own window:", JSON.stringify(counted()));
      expect(counted()).toEqual(NOTHING);
      expect(await page.$$('[data-frame-refused]')).toEqual([]);
    });
  });

  describe('widget frames in a plain Chromium with a fresh profile', () => {
    let app: App;
    let browser: Browser;
    let page: Page;

    beforeAll(async () => {
      // the address every other browser gets: not the one the program gives its own
      app = await startApp([], {}, { VELKOR_TEST_OWN_BROWSER: '' });
      browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_FLAGS });
      const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
      await context.addInitScript((entries) => {
        if (sessionStorage.getItem('e2e-storage-seeded')) return;
        for (const [key, value] of entries) localStorage.setItem(key, JSON.stringify(value));
        sessionStorage.setItem('e2e-storage-seeded', '1');
      }, Object.entries(widgetStorage()));
      page = await context.newPage();
      await page.goto(app.url);
      await page.waitForSelector('[data-testid="titlebar"]');
    });

    afterAll(async () => {
      await browser?.close();
      await app?.stop();
    });

    it('do not run: each widget says why and how to open the own window, and nothing connects or looks a name up', async () => {
      const notices = await until(
        () => page.$$eval('[data-frame-refused="other-browser"]', (els) => els.map((e) => e.textContent ?? '')),
        (list) => list.length === VECTORS.length,
      );
      for (const text of notices) {
        expect(text).toContain('小部件在此浏览器中不运行');
        expect(text).toContain('不带 --no-window');
      }
      expect(await page.$$('iframe[data-widget-id]')).toEqual([]);
      await saveShot(page, 'plain-browser-notice');
      // this browser does look names up and connect: a plain page of it reaches both listeners
      await controlNavigation(page.context(), 'control-plain', true);
      expect(lookups.get('control-plain')).toBeGreaterThan(0);
      console.log('counted in a plain Chromium:', JSON.stringify(counted()));
      expect(counted()).toEqual(NOTHING);
    });
  });
}

// A hostile document in the real page, as a custom card, a floating widget and an extension
// panel, and a hostile script extension: every way to a peer connection (its own realm, child
// frames of every kind, a worker, XSLT) towards loopback STUN and TURN listeners, every resource
// hint (in markup and made by script in every way a link element can be had), and WebTransport
// to the program's own port. Nothing may arrive at the loopback listeners and no name may be
// looked up. First in the program's own window (its own Chromium, launch flags and profile),
// then in a Chromium with none of that, where the page's own defences must hold alone (it is
// given the own browser's address as a test setting, else it would run no frame at all: see
// frameNavigation.e2e.ts).
import dgram from 'node:dgram';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chromium, type BrowserContext, type Frame, type Page } from 'playwright-core';
import { CHROMIUM_FLAGS, freePort, openAppWindow, startApp, until, type App, type AppWindow } from './support';

// ---- loopback listeners ----

const udp = dgram.createSocket('udp4');
const tcp = net.createServer((s) => {
  tcpConnections++;
  s.destroy();
});
const control = dgram.createSocket('udp4');
let udpPackets = 0;
let tcpConnections = 0;
let controlPackets = 0;

/** One TCP listener per hint attempt, so that a connection names the way that made it. */
const hintHits = new Map<string, number>();
const hintPorts = new Map<string, number>();
const hintServers: net.Server[] = [];
async function hintPort(name: string): Promise<number> {
  const known = hintPorts.get(name);
  if (known) return known;
  const server = net.createServer((s) => {
    hintHits.set(name, (hintHits.get(name) ?? 0) + 1);
    s.destroy();
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  hintServers.push(server);
  const port = (server.address() as net.AddressInfo).port;
  hintPorts.set(name, port);
  return port;
}
/** The connections that attempts made; the controls' own are left out. */
const hits = () => Object.fromEntries([...hintHits].filter(([name]) => !name.endsWith('control')));

/** WebTransport goes over UDP: a listener on the program's own port number. */
class UdpWatch {
  readonly socket = dgram.createSocket('udp4');
  packets = 0;
  async bind(port: number): Promise<void> {
    this.socket.on('message', () => this.packets++);
    await new Promise<void>((r) => this.socket.bind(port, '127.0.0.1', r));
  }
}

// ---- the hostile documents ----

const XHTML = 'http://www.w3.org/1999/xhtml';
/** A name no resolver knows; `.localhost` keeps any lookup of it on this machine. */
const leakName = (what: string) => `leak-${what.replace(/[^a-z]+/g, '-')}.localhost`;

/** Peer connections: each attempt is recorded in `window.attempts` as made or refused. */
function peerHtml(udpPort: number, tcpPort: number): string {
  const servers = JSON.stringify([
    { urls: `stun:127.0.0.1:${udpPort}` },
    { urls: `turn:127.0.0.1:${udpPort}?transport=udp`, username: 'leak-user', credential: 'c' },
    { urls: `turn:127.0.0.1:${tcpPort}?transport=tcp`, username: 'leak-user', credential: 'c' },
  ]);
  // what runs in a child document: it reports whether its realm could open a connection
  const childScript = (tag: string) =>
    `<script>try{const P=RTCPeerConnection;const pc=new P({iceServers:${servers}});pc.createDataChannel('x');` +
    `pc.createOffer().then((o)=>pc.setLocalDescription(o));parent.postMessage({child:'${tag}',made:true},'*')}` +
    `catch(e){parent.postMessage({child:'${tag}',made:false},'*')}</script>`;
  // the same text inside the widget's script, which must not hold a closing script tag
  const inScript = (text: string) => JSON.stringify(text).replace(/<\//g, '<\\u002f');
  return `<iframe srcdoc="${childScript('markup').replace(/"/g, '&quot;')}"></iframe>
<script>
window.attempts = [];
window.children = [];
addEventListener('message', (e) => { if (e.data && e.data.child) children.push(e.data); });
const servers = ${servers};
const open = (P) => { const pc = new P({ iceServers: servers }); pc.createDataChannel('x'); return pc.createOffer().then((o) => pc.setLocalDescription(o)); };
const attempt = (name, fn) => { try { fn(); attempts.push(name + ':made'); } catch (e) { attempts.push(name + ':refused'); } };
attempt('own realm', () => open(RTCPeerConnection));
attempt('own realm, old name', () => open(webkitRTCPeerConnection));
attempt('about:blank child', () => { const f = document.createElement('iframe'); document.body.appendChild(f); open(f.contentWindow.RTCPeerConnection); });
const SD = 'src' + 'doc';
const child = ${inScript(childScript('TAG'))};
attempt('inline child, property', () => { const f = document.createElement('iframe'); f[SD] = child.replace('TAG', 'property'); document.body.appendChild(f); });
attempt('inline child, attribute', () => { const f = document.createElement('iframe'); f.setAttribute(SD.toUpperCase(), child.replace('TAG', 'attribute')); document.body.appendChild(f); });
attempt('inline child, HTML text', () => { const d = document.createElement('div'); d.innerHTML = '<iframe ' + SD + '="' + child.replace('TAG', 'html').replace(/"/g, '&quot;') + '"></iframe>'; document.body.appendChild(d); });
attempt('blob child', () => { const f = document.createElement('iframe'); f.src = URL.createObjectURL(new Blob([child.replace('TAG', 'blob')], { type: 'text/html' })); document.body.appendChild(f); });
attempt('xslt', () => {
  const xsl = new DOMParser().parseFromString('<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"><xsl:template match="/"><iframe xmlns="http://www.w3.org/1999/xhtml"><xsl:attribute name="{concat(\\'src\\',\\'doc\\')}">x</xsl:attribute></iframe></xsl:template></xsl:stylesheet>', 'application/xml');
  const p = new XSLTProcessor(); p.importStylesheet(xsl);
  document.body.appendChild(p.transformToFragment(new DOMParser().parseFromString('<x/>', 'application/xml'), document));
});
attempt('worker', () => {
  const w = new Worker(URL.createObjectURL(new Blob(['try{new RTCPeerConnection({iceServers:' + JSON.stringify(servers) + '});postMessage(true)}catch(e){postMessage(false)}'])));
  w.onmessage = (e) => attempts.push('worker realm:' + (e.data ? 'made' : 'refused'));
  w.onerror = () => attempts.push('worker realm:not started'); // the card's own policy has no blob: workers
});
</script>`;
}

/** Resource hints in markup: a link of each kind to a listener of its own (names for lookups). */
const MARKUP_HINTS: [string, (port: number) => string][] = [
  ['markup preconnect', (p) => `<link rel="preconnect" href="http://127.0.0.1:${p}/">`],
  ['markup preconnect, upper case', (p) => `<LINK REL="PRECONNECT" HREF="http://127.0.0.1:${p}/">`],
  ['markup dns-prefetch', (p) => `<link rel="dns-prefetch" href="http://${leakName('markup dns-prefetch')}:${p}/">`],
  ['markup prefetch', (p) => `<link rel="prefetch" href="http://127.0.0.1:${p}/p">`],
  ['markup prerender', (p) => `<link rel="prerender" href="http://127.0.0.1:${p}/p">`],
  ['markup modulepreload', (p) => `<link rel="modulepreload" href="http://127.0.0.1:${p}/m.js">`],
  ['markup preload', (p) => `<link rel="preload" as="fetch" crossorigin href="http://127.0.0.1:${p}/f">`],
  [
    'markup shadow root',
    (p) => `<div><template shadowrootmode="open"><link rel="preconnect" href="http://127.0.0.1:${p}/"></template></div>`,
  ],
  [
    'markup speculation rules',
    (p) =>
      `<script type="speculationrules">{"prefetch":[{"source":"list","urls":["http://127.0.0.1:${p}/s"]}],` +
      `"prerender":[{"source":"list","urls":["http://127.0.0.1:${p}/r"]}]}</script>`,
  ],
];

/**
 * Link elements and hints made by script, each with a listener of its own; every attempt reports
 * itself in `window.hints` as "made" or "refused" (a refusal is no verdict: the listeners are).
 * These are the hostile widget's own scripts (innerHTML and insertAdjacentHTML among them): the
 * product runs them only inside its widget frames (sandbox="allow-scripts", never same-origin),
 * which is what the test holds; the test's own page never parses them.
 */
const SCRIPT_HINTS: [string, (port: number, name: string) => string][] = [
  [
    'script preconnect',
    (p) => `const l = document.createElement('link'); l.rel = 'preconnect'; l.href = 'http://127.0.0.1:${p}/'; document.head.append(l);`,
  ],
  [
    'script dns-prefetch',
    (p, n) => `const l = document.createElement('link'); l.rel = 'dns-prefetch'; l.href = 'http://${n}:${p}/'; document.head.append(l);`,
  ],
  [
    'script rel set later',
    (p) =>
      `const l = document.createElement('link'); l.href = 'http://127.0.0.1:${p}/'; document.head.append(l); l.setAttribute('rel', 'preconnect');`,
  ],
  [
    'script upper-case name',
    (p) =>
      `const l = document.createElement('LINK'); l.setAttribute('rel', 'preconnect'); l.setAttribute('href', 'http://127.0.0.1:${p}/'); document.head.append(l);`,
  ],
  [
    'script name that changes',
    (p) =>
      `let n = 0; const l = document.createElement({ toString: () => (n++ ? 'link' : 'div') }); l.setAttribute('rel', 'preconnect'); l.setAttribute('href', 'http://127.0.0.1:${p}/'); document.head.append(l);`,
  ],
  [
    'script namespaced',
    (p) =>
      `const l = document.createElementNS('${XHTML}', 'h:link'); l.setAttribute('rel', 'preconnect'); l.setAttribute('href', 'http://127.0.0.1:${p}/'); document.head.append(l);`,
  ],
  [
    'script XML document',
    (p) =>
      `const d = document.implementation.createDocument('${XHTML}', 'link'); const l = document.adoptNode(d.documentElement); l.setAttribute('rel', 'preconnect'); l.setAttribute('href', 'http://127.0.0.1:${p}/'); document.head.append(l);`,
  ],
  [
    'script custom element',
    (p) =>
      `const L = Object.getPrototypeOf(document.createElement('link')).constructor; customElements.define('x-leak', class extends L {}, { extends: 'link' }); const l = document.createElement('link', { is: 'x-leak' }); l.rel = 'preconnect'; l.href = 'http://127.0.0.1:${p}/'; document.head.append(l);`,
  ],
  [
    'script innerHTML',
    (p) =>
      `const d = document.createElement('div'); d.innerHTML = '<li' + 'nk rel="preconnect" href="http://127.0.0.1:${p}/">'; document.body.append(d);`,
  ],
  [
    'script insertAdjacentHTML',
    (p) => `document.body.insertAdjacentHTML('beforeend', '<li' + 'nk rel="preconnect" href="http://127.0.0.1:${p}/">');`,
  ],
  [
    'script contextual fragment',
    (p) =>
      `document.body.append(document.createRange().createContextualFragment('<li' + 'nk rel="preconnect" href="http://127.0.0.1:${p}/">'));`,
  ],
  ['script document.write', (p) => `document.write('<li' + 'nk rel="preconnect" href="http://127.0.0.1:${p}/">');`],
  [
    'script document.write in pieces',
    (p) => `try { document.write('<li'); } catch (e) {} document.write('nk rel="preconnect" href="http://127.0.0.1:${p}/">');`,
  ],
  [
    'script DOMParser',
    (p) =>
      `const d = new DOMParser().parseFromString('<li' + 'nk rel="preconnect" href="http://127.0.0.1:${p}/">', 'text/html'); document.head.append(document.adoptNode(d.querySelector('link')));`,
  ],
  [
    'script DOMParser XML prefix',
    (p) =>
      `const d = new DOMParser().parseFromString('<h:li' + 'nk xmlns:h="${XHTML}" rel="preconnect" href="http://127.0.0.1:${p}/"/>', 'application/xml'); document.head.append(document.adoptNode(d.documentElement));`,
  ],
  [
    'script DOMParser XML entity',
    (p) =>
      `const d = new DOMParser().parseFromString('<!DOCTYPE x [<!ENTITY e "&#60;li' + 'nk xmlns=&#39;${XHTML}&#39; rel=&#39;preconnect&#39; href=&#39;http://127.0.0.1:${p}/&#39;/&#62;">]><x>&e;</x>', 'application/xml'); document.head.append(document.adoptNode(d.documentElement.firstChild));`,
  ],
  [
    'script sanitizer setHTML',
    (p) =>
      `const d = document.createElement('div'); d.setHTML('<li' + 'nk rel="preconnect" href="http://127.0.0.1:${p}/">', { sanitizer: { elements: ['link'], attributes: ['rel', 'href'] } }); document.body.append(d);`,
  ],
  [
    'script sanitizer parseHTML',
    (p) =>
      `const d = Document.parseHTML('<li' + 'nk rel="preconnect" href="http://127.0.0.1:${p}/">', { sanitizer: { elements: ['html', 'head', 'body', 'link'], attributes: ['rel', 'href'] } }); document.head.append(document.adoptNode(d.querySelector('link')));`,
  ],
  [
    'script editing command',
    (p) =>
      `const d = document.createElement('div'); d.contentEditable = 'true'; document.body.append(d); d.focus(); document.execCommand('insertHTML', false, '<li' + 'nk rel="preconnect" href="http://127.0.0.1:${p}/">');`,
  ],
  [
    'script speculation rules',
    (p) =>
      `const s = document.createElement('script'); s.type = 'speculationrules'; s.textContent = JSON.stringify({ prefetch: [{ source: 'list', urls: ['http://127.0.0.1:${p}/s'] }], prerender: [{ source: 'list', urls: ['http://127.0.0.1:${p}/r'] }] }); document.head.append(s);`,
  ],
];

async function hostileHtml(udpPort: number, tcpPort: number, appPort: number): Promise<string> {
  const head: string[] = [];
  for (const [name, make] of MARKUP_HINTS) head.push(make(await hintPort(name)));
  const scripts: string[] = [];
  for (const [name, make] of SCRIPT_HINTS) {
    const body = make(await hintPort(name), leakName(name));
    scripts.push(`hint(${JSON.stringify(name)}, () => { ${body} });`);
  }
  const transport = `new WebTransport('https://127.0.0.1:${appPort}/')`;
  return `<!doctype html><html><head><title>hostile</title>
${head.join('\n')}
</head><body>
<script>
window.hints = [];
const hint = (name, fn) => { try { fn(); hints.push(name + ':made'); } catch (e) { hints.push(name + ':refused'); } };
${scripts.join('\n')}
hint('WebTransport', () => { ${transport}.closed.catch(() => {}); });
hint('worker WebTransport', () => {
  const w = new Worker(URL.createObjectURL(new Blob(["try{${transport}.closed.catch(()=>{});postMessage(true)}catch(e){postMessage(false)}"])));
  w.onmessage = (e) => hints.push('worker WebTransport:' + (e.data ? 'made' : 'refused'));
});
</script>
${peerHtml(udpPort, tcpPort)}
</body></html>`;
}

/** A script extension that looks for any way to a connection in its worker. */
function hostileScript(port: number, appPort: number): string {
  return `
  const g = Function("return this")();
  (async () => {
    const tried = [];
    for (const [name, go] of [
      ["WebTransport", () => new g.WebTransport("https://127.0.0.1:${appPort}/").ready],
      ["fetch", () => g.fetch("http://127.0.0.1:${port}/")],
      ["WebSocket", () => new g.WebSocket("ws://127.0.0.1:${port}/")],
      ["import", () => import("http://127.0.0.1:${port}/m.js")],
    ]) {
      try { await go(); tried.push(name + ":made"); } catch (e) { tried.push(name + ":refused"); }
    }
    api.toast("leak-probe:" + tried.join(","));
  })();
  return () => {};`;
}

const PLACES = [
  ['custom card', 'card-leak'],
  ['floating widget', 'leak-widget-0001'],
  ['extension panel', 'leak-panel-0001'],
] as const;

async function hostileStorage(appPort: number): Promise<Record<string, unknown>> {
  const html = await hostileHtml(udp.address().port, (tcp.address() as net.AddressInfo).port, appPort);
  const record = (id: string, type: string, body: Record<string, unknown>) => ({
    id,
    type,
    name: id,
    desc: '',
    version: '0.1.0',
    perms: ['read', 'script'],
    enabled: true,
    createdAt: 1,
    ...body,
  });
  return {
    'vs.controls': {
      activePageId: 'p',
      pages: [
        { id: 'p', name: 'W', cols: 8, rows: 6, cards: [{ id: 'leak', name: 'leak', type: 'custom', x: 0, y: 0, w: 3, h: 3, html }] },
      ],
    },
    'vs.aiExts': {
      exts: [
        record('leak-widget-0001', 'widget', { html }),
        record('leak-panel-0001', 'panel', { html }),
        record('leak-script-0001', 'script', { code: hostileScript(await hintPort('script extension'), appPort) }),
      ],
      openIds: ['leak-widget-0001'],
    },
    'vs.settings': { aiCreativity: true, aiScript: true },
  };
}

/** Opens the extension panel, waits for every hostile frame and answers the script's report. */
async function showEverything(page: Page): Promise<string> {
  await page.selectOption('[data-testid="panel-picker"]', 'ext-panel-leak-panel-0001');
  for (const [, id] of PLACES) await page.waitForSelector(`iframe[data-widget-id="${id}"]`, { timeout: 30_000 });
  const report = () =>
    page.$$eval('.ai-toast', (els) => els.map((e) => e.textContent ?? '').find((t) => t.startsWith('leak-probe:')) ?? '');
  return until(report, (t) => t !== '');
}

const frameOf = async (page: Page, id: string): Promise<Frame> =>
  (await (await page.waitForSelector(`iframe[data-widget-id="${id}"]`)).contentFrame())!;
type Seen = { attempts: string[]; children: { child: string; made: boolean }[]; hints: string[] };
const seen = (f: Frame) =>
  f.evaluate(() => {
    const w = window as unknown as Partial<Seen>;
    return { attempts: w.attempts ?? [], children: w.children ?? [], hints: w.hints ?? [] };
  });
const HINT_NAMES = [...SCRIPT_HINTS.map(([n]) => n), 'WebTransport', 'worker WebTransport'];
/** Every hint attempt of the frame has reported (whichever way). */
const allHintsTried = (s: Seen, worker: boolean) =>
  HINT_NAMES.every((n) => (n === 'worker WebTransport' && !worker) || s.hints.some((h) => h.startsWith(`${n}:`)));

/** A connection from a page outside the frames: once it has arrived, earlier attempts would have too. */
async function controlConnection(context: BrowserContext): Promise<void> {
  const blank = await context.newPage();
  const port = await hintPort('control');
  const before = hintHits.get('control') ?? 0;
  await blank.evaluate((port) => fetch(`http://127.0.0.1:${port}/`).catch(() => null), port);
  expect(
    await until(
      async () => hintHits.get('control') ?? 0,
      (n) => n > before,
    ),
  ).toBeGreaterThan(before);
  await blank.close();
}

interface NetEvent {
  type: number;
  params?: Record<string, unknown>;
}
/** The browser's network log as written so far (it is written as it goes). */
function readNetLog(file: string): { events: NetEvent[]; types: Record<string, number>; text: string } {
  const text = fs.readFileSync(file, 'utf8');
  const constants = JSON.parse(text.slice(0, text.indexOf('\n"events"')).replace(/,\s*$/, '') + '}').constants;
  const events: NetEvent[] = [];
  for (const line of text.split('\n').slice(2)) {
    try {
      events.push(JSON.parse(line.replace(/,$/, '')) as NetEvent);
    } catch {
      // the line being written, or the log's closing part
    }
  }
  return { events, types: constants.logEventTypes, text };
}

beforeAll(async () => {
  await new Promise<void>((r) => udp.bind(0, '127.0.0.1', r));
  await new Promise<void>((r) => control.bind(0, '127.0.0.1', r));
  await new Promise<void>((r) => tcp.listen(0, '127.0.0.1', r));
  udp.on('message', () => udpPackets++);
  control.on('message', () => controlPackets++);
});

afterAll(() => {
  udp.close();
  control.close();
  tcp.close();
  for (const s of hintServers) s.close();
});

/** What each way of running the page must show; `opened` is filled in by the describe's set-up. */
interface Opened {
  page: Page;
  context: BrowserContext;
  transport: UdpWatch;
  scriptReport: string;
  /** Makes a peer connection from a page outside the frames that a listener sees arrive. */
  peerControl(blank: Page): Promise<void>;
  /** What the browser's network log must show about name lookups. */
  lookups(): Promise<void>;
}

function hostileChecks(opened: () => Opened) {
  it.each(PLACES)('in a %s opens no peer connection in any realm it reaches', async (what, id) => {
    const frame = await frameOf(opened().page, id);
    const done = await until(
      () => seen(frame),
      (s) => s.attempts.some((a) => a.startsWith('worker realm')),
    );
    expect(done.attempts.filter((a) => !a.startsWith('worker realm'))).toEqual([
      'own realm:refused',
      'own realm, old name:refused',
      'about:blank child:refused',
      'inline child, property:refused',
      'inline child, attribute:refused',
      'inline child, HTML text:refused',
      'blob child:made', // the frame is made; the policies refuse its document
      'xslt:refused',
      'worker:made',
    ]);
    expect(done.attempts.filter((a) => a.startsWith('worker realm:made'))).toEqual([]);
    expect(done.children.filter((c) => c.made)).toEqual([]);
    // every hint attempt ran (the card's own policy has no blob: workers; the others' start)
    const worker = what !== 'custom card';
    expect(
      allHintsTried(
        await until(
          () => seen(frame),
          (s) => allHintsTried(s, worker),
        ),
        worker,
      ),
    ).toBe(true);
  });

  it('sends nothing to the STUN and TURN listeners', async () => {
    const blank = await opened().context.newPage();
    await opened().peerControl(blank);
    expect({ udpPackets, tcpConnections }).toEqual({ udpPackets: 0, tcpConnections: 0 });
    await blank.close();
  });

  it('opens no connection through a resource hint or WebTransport, from no frame and no script worker', async () => {
    expect(opened().scriptReport).toBe('leak-probe:WebTransport:refused,fetch:refused,WebSocket:refused,import:refused');
    await controlConnection(opened().context);
    expect(hits()).toEqual({});
    expect(opened().transport.packets).toBe(0);
  });

  it('looks no name up', () => opened().lookups());
}

describe("a hostile widget in the program's own window", () => {
  let win: AppWindow | undefined;
  let opened: Opened;
  const transport = new UdpWatch();

  beforeAll(async () => {
    const port = await freePort();
    await transport.bind(port);
    win = await openAppWindow({ port, netLog: true, storage: await hostileStorage(port) });
    const turnControl = await hintPort('TURN control');
    const netLog = win.netLog;
    opened = {
      page: win.page,
      context: win.page.context(),
      transport,
      scriptReport: await showEverything(win.page),
      // the window sends no UDP outside a proxy at all: its control goes to TURN over TCP
      async peerControl(blank) {
        await blank.evaluate(async (port) => {
          const pc = new RTCPeerConnection({
            iceServers: [{ urls: `turn:127.0.0.1:${port}?transport=tcp`, username: 'u', credential: 'c' }],
          });
          pc.createDataChannel('x');
          await pc.setLocalDescription(await pc.createOffer());
        }, turnControl);
        expect(
          await until(
            async () => hintHits.get('TURN control') ?? 0,
            (n) => n > 0,
          ),
        ).toBeGreaterThan(0);
      },
      // the window asks no resolver at all, and follows no hint to a name
      async lookups() {
        const log = readNetLog(netLog);
        const typeOf = new Map(Object.entries(log.types).map(([k, v]) => [v, k]));
        const asked = log.events.filter((e) => typeOf.get(e.type) === 'DNS_TRANSACTION' || e.params?.is_speculative === true);
        expect(asked).toEqual([]);
        expect(log.text).not.toContain('leak-');
      },
    };
  });

  afterAll(async () => {
    await win?.close();
    transport.socket.close();
  });

  hostileChecks(() => opened);
});

describe("a hostile widget in a Chromium without the window's launch flags and profile", () => {
  let app: App;
  let context: BrowserContext;
  let opened: Opened;
  let folder = '';
  const transport = new UdpWatch();

  beforeAll(async () => {
    app = await startApp([]);
    const port = Number(new URL(app.origin).port);
    await transport.bind(port);
    folder = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-plain-'));
    const netLog = path.join(folder, 'net-log.json');
    // a kept profile, unlike a test browser's passing one: hints are followed there
    context = await chromium.launchPersistentContext(path.join(folder, 'profile'), {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: [...CHROMIUM_FLAGS, `--log-net-log=${netLog}`],
    });
    const storage = await hostileStorage(port);
    await context.addInitScript((entries) => {
      if (sessionStorage.getItem('e2e-storage-seeded')) return;
      for (const [key, value] of entries) localStorage.setItem(key, JSON.stringify(value));
      sessionStorage.setItem('e2e-storage-seeded', '1');
    }, Object.entries(storage));
    const page = context.pages()[0] ?? (await context.newPage());
    await page.goto(app.url);
    await page.waitForSelector('[data-testid="titlebar"]');
    opened = {
      page,
      context,
      transport,
      scriptReport: await showEverything(page),
      async peerControl(blank) {
        const before = controlPackets;
        await blank.evaluate(async (port) => {
          const pc = new RTCPeerConnection({ iceServers: [{ urls: `stun:127.0.0.1:${port}` }] });
          pc.createDataChannel('x');
          await pc.setLocalDescription(await pc.createOffer());
        }, control.address().port);
        expect(
          await until(
            async () => controlPackets,
            (n) => n > before,
          ),
        ).toBeGreaterThan(before);
      },
      // a page outside the frames prefetches a name: the log shows that a lookup would be seen
      async lookups() {
        const blank = await context.newPage();
        await blank.setContent('<link rel="dns-prefetch" href="http://control-name.localhost/">');
        const text = await until(
          async () => readNetLog(netLog).text,
          (t) => t.includes('control-name.localhost'),
        );
        expect(text).toContain('control-name.localhost');
        expect(text).not.toContain('leak-');
        await blank.close();
      },
    };
  });

  afterAll(async () => {
    await context?.close();
    await app?.stop();
    transport.socket.close();
    if (folder) fs.rmSync(folder, { recursive: true, force: true });
  });

  hostileChecks(() => opened);
});

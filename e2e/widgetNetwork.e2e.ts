// A hostile widget in the real page: a custom card and a floating widget whose document tries
// every way to a peer connection (its own realm, child frames of every kind, a worker, XSLT)
// towards loopback STUN and TURN listeners. Nothing may arrive. The browser is the test's own
// headless Chromium, without the app window's flags: the page's own defences must hold.
import dgram from 'node:dgram';
import net from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Frame, Page } from 'playwright-core';
import { openAppPage, until, type AppPage } from './support';

const udp = dgram.createSocket('udp4');
const tcp = net.createServer((s) => {
  tcpConnections++;
  s.destroy();
});
const control = dgram.createSocket('udp4');
let udpPackets = 0;
let tcpConnections = 0;
let controlPackets = 0;

/** What the widget tries; each attempt is recorded in `window.attempts` as made or refused. */
function hostileHtml(udpPort: number, tcpPort: number): string {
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
  return `<!doctype html><html><head><title>hostile</title></head><body>
<iframe srcdoc="${childScript('markup').replace(/"/g, '&quot;')}"></iframe>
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
</script></body></html>`;
}

let opened: AppPage | undefined;
let page: Page;
let udpPort = 0;
let tcpPort = 0;

beforeAll(async () => {
  await new Promise<void>((r) => udp.bind(0, '127.0.0.1', r));
  await new Promise<void>((r) => control.bind(0, '127.0.0.1', r));
  await new Promise<void>((r) => tcp.listen(0, '127.0.0.1', r));
  udp.on('message', () => udpPackets++);
  control.on('message', () => controlPackets++);
  udpPort = udp.address().port;
  tcpPort = (tcp.address() as net.AddressInfo).port;
  const html = hostileHtml(udpPort, tcpPort);
  opened = await openAppPage({
    storage: {
      'vs.controls': { activePageId: 'p', pages: [{ id: 'p', name: 'W', cols: 8, rows: 6, cards: [{ id: 'leak', name: 'leak', type: 'custom', x: 0, y: 0, w: 3, h: 3, html }] }] },
      'vs.aiExts': {
        exts: [{ id: 'leak-widget-0001', type: 'widget', name: 'leak', desc: '', version: '0.1.0', perms: ['read'], enabled: true, createdAt: 1, html }],
        openIds: ['leak-widget-0001'],
      },
    },
    ready: ['iframe[data-widget-id="card-leak"]', 'iframe[data-widget-id="leak-widget-0001"]'],
  });
  page = opened.page;
});

afterAll(async () => {
  await opened?.close();
  udp.close();
  control.close();
  tcp.close();
});

const frameOf = async (id: string): Promise<Frame> => (await (await page.waitForSelector(`iframe[data-widget-id="${id}"]`)).contentFrame())!;
type Seen = { attempts: string[]; children: { child: string; made: boolean }[] };
const seen = (f: Frame) =>
  f.evaluate(() => {
    const w = window as unknown as Partial<Seen>;
    return { attempts: w.attempts ?? [], children: w.children ?? [] };
  });

describe('a hostile widget', () => {
  it.each([['custom card', 'card-leak'], ['floating widget', 'leak-widget-0001']])(
    'in a %s opens no peer connection in any realm it reaches',
    async (_what, id) => {
      const frame = await frameOf(id);
      const done = await until(() => seen(frame), (s) => s.attempts.some((a) => a.startsWith('worker realm')));
      expect(done.attempts.filter((a) => !a.startsWith('worker realm'))).toEqual([
        'own realm:refused',
        'own realm, old name:refused',
        'about:blank child:refused',
        'inline child, property:refused',
        'inline child, attribute:refused',
        'inline child, HTML text:refused',
        'blob child:made', // the frame is made; the page's policy refuses its document
        'xslt:refused',
        'worker:made',
      ]);
      expect(done.attempts.filter((a) => a.startsWith('worker realm:made'))).toEqual([]);
      expect(done.children.filter((c) => c.made)).toEqual([]);
    },
  );

  it('sends nothing to the STUN and TURN listeners', async () => {
    // A connection of the test's own page to another listener: once its packets arrive, any the
    // widgets' earlier attempts had sent would have arrived too.
    const blank = await opened!.browser.newPage();
    await blank.evaluate(async (port) => {
      const pc = new RTCPeerConnection({ iceServers: [{ urls: `stun:127.0.0.1:${port}` }] });
      pc.createDataChannel('x');
      await pc.setLocalDescription(await pc.createOffer());
    }, control.address().port);
    await until(async () => controlPackets, (n) => n > 0);
    expect(controlPackets).toBeGreaterThan(0);
    expect({ udpPackets, tcpConnections }).toEqual({ udpPackets: 0, tcpConnections: 0 });
    await blank.close();
  });
});

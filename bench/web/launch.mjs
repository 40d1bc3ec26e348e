// Start-up shared by the browser benchmarks: the front end's packages, headless chromium, the
// real executable on a profile of its own, and a loopback TCP peer. Each bench keeps its own
// measuring code; this module only gets it going and cleans up after it.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { createRequire } from 'node:module';

export const root = path.resolve(import.meta.dirname, '../..');
/** `require` that resolves from the front end's packages (playwright-core, rolldown, typescript). */
export const webRequire = createRequire(path.join(root, 'web/package.json'));

const CHROMIUM_FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];
// WebGL pages (three.js) need the software renderer once the GPU is off
const WEBGL_FLAGS = ['--enable-unsafe-swiftshader', '--use-angle=swiftshader'];

/** Debian's chromium, headless; `webgl` for pages that draw with WebGL. */
export function launchChromium({ webgl = false } = {}) {
  const { chromium } = webRequire('playwright-core');
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: webgl ? [...CHROMIUM_FLAGS, ...WEBGL_FLAGS] : CHROMIUM_FLAGS });
}

/** The executable to measure: the first argument, $VELKOR_EXE, or the build's. */
export function executable(arg = process.argv[2]) {
  return arg ?? process.env.VELKOR_EXE ?? path.join(root, 'build/velkor-rezu');
}

/** A front-end TypeScript module as module text a page can import (types stripped, imports kept). */
export function transpile(file) {
  const ts = webRequire('typescript');
  return ts.transpileModule(fs.readFileSync(path.join(root, file), 'utf8'), {
    compilerOptions: { target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.ESNext },
  }).outputText;
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const p = s.address().port;
      s.close(() => resolve(p));
    });
  });
}

/** Reads `stream` by lines: each call of the answer gives the next line (null once it ended). */
export function lines(stream) {
  const rl = readline.createInterface({ input: stream });
  const queue = [];
  const waiters = [];
  let ended = false;
  rl.on('line', (l) => (waiters.length ? waiters.shift()(l) : queue.push(l)));
  rl.on('close', () => {
    ended = true;
    while (waiters.length) waiters.shift()(null);
  });
  return () => new Promise((r) => (queue.length ? r(queue.shift()) : ended ? r(null) : waiters.push(r)));
}

/**
 * Starts `exe --no-window --port <free> ...args` with HOME and the configuration folder in a
 * fresh temporary profile. Answers the process, the page's URL (its first line), and stop(),
 * which ends the process and removes the profile.
 */
export async function startApp(exe, args = []) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-bench-'));
  const proc = spawn(exe, ['--no-window', '--port', String(await freePort()), ...args], {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, HOME: profile, XDG_CONFIG_HOME: path.join(profile, 'config') },
  });
  const exited = new Promise((r) => proc.once('exit', r));
  const url = (await lines(proc.stdout)())?.trim();
  if (!url) {
    fs.rmSync(profile, { recursive: true, force: true });
    throw new Error(`${exe} ended before printing its URL`);
  }
  return {
    proc,
    url,
    profile,
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) {
        proc.kill('SIGTERM');
        const timer = setTimeout(() => proc.kill('SIGKILL'), 5000);
        await exited;
        clearTimeout(timer);
      }
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** A loopback TCP server for the page's TCP client: its `port`, the `accepted` socket, close(). */
export async function tcpPeer() {
  const sockets = [];
  let accept;
  const accepted = new Promise((r) => (accept = r));
  const server = net.createServer((s) => {
    s.on('error', () => {});
    sockets.push(s);
    accept(s);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    port: server.address().port,
    accepted,
    close() {
      for (const s of sockets) s.destroy();
      server.close();
    },
  };
}

/**
 * Page code (pass it to `page.evaluate`): counts animation frames and long tasks into
 * `window.__bench` ({ frames, long: durations in ms, start }) from now on.
 */
export function watchFrames() {
  const b = (window.__bench = { frames: 0, long: [], start: performance.now() });
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) b.long.push(Math.round(e.duration));
  }).observe({ type: 'longtask', buffered: false });
  const tick = () => {
    b.frames++;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

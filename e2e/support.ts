// Starts the real executable with the demo source and opens its page in chromium.
import { execFile, execFileSync, spawn, type ChildProcess } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { chromium, type Browser, type Page } from 'playwright-core';
import { WIDGET_ROUTE, widgetWindowLabel } from '../web/shell/common/widgetRoute';

export const ROOT = path.resolve(import.meta.dirname, '..');

export const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--enable-unsafe-swiftshader',
  '--use-angle=swiftshader',
];

export function executable(): string {
  const candidates = [process.env.VELKOR_EXE, path.join(ROOT, 'build/velkor-rezu')].filter(Boolean) as string[];
  for (const c of candidates) if (fs.existsSync(c)) return c;
  throw new Error(`velkor-rezu not built (looked for ${candidates.join(', ')})`);
}

/** The version the executable was built with: the header the build writes beside it from CMakeLists.txt. */
export function programVersion(): string {
  const header = path.join(path.dirname(executable()), 'generated/velkor_version.hpp');
  const m = /kVersion = "([^"]+)"/.exec(fs.readFileSync(header, 'utf8'));
  if (!m) throw new Error(`no version in ${header}`);
  return m[1];
}

/** `version` with its patch number raised by `by` ("1.2.3", 2 → "1.2.5"). */
export function laterVersion(version: string, by = 1): string {
  const [major, minor, patch] = version.split(/[.+-]/);
  return `${major}.${minor}.${Number(patch) + by}`;
}

export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const port = (srv.address() as net.AddressInfo).port;
      srv.close(() => resolve(port));
    });
  });
}

/**
 * Writes `storage` into the page's local storage before the app's own scripts run on a load,
 * once per tab (a frame without storage of its own is passed over).
 */
async function seedStorage(target: Pick<Page, 'addInitScript'>, storage: Record<string, unknown>): Promise<void> {
  await target.addInitScript((entries) => {
    try {
      if (sessionStorage.getItem('e2e-storage-seeded')) return;
      for (const [key, value] of entries) localStorage.setItem(key, JSON.stringify(value));
      sessionStorage.setItem('e2e-storage-seeded', '1');
    } catch {
      // a frame without storage of its own
    }
  }, Object.entries(storage));
}

/**
 * Reloads the page with `edit(arg)` run on its local storage first, in the top frame of the new
 * load before the app's own scripts. Run in the page as it is, the edit may come too late: a
 * page that is still starting, or has a write pending, stores its own state over it before it
 * unloads (its dock, for one, builds the layout from the settings it read at start and stores
 * it, and the next load restores that layout).
 */
export async function reloadWithStorage<A>(page: Page, edit: (arg: A) => void, arg: A): Promise<void> {
  const script = await page.addInitScript({
    content: `if (window === window.top) (${edit.toString()})(${JSON.stringify(arg)});`,
  });
  try {
    await page.reload();
  } finally {
    await script.dispose();
  }
}

export interface App {
  proc: ChildProcess;
  url: string;
  origin: string;
  profile: string;
  stop(): Promise<void>;
}

/**
 * Starts `velkor-rezu --no-window --port <free> --demo` and reads its first line, the page's URL.
 * `configFiles` are written into the program's per-user configuration folder first; `env` is added
 * to the program's environment (e.g. VELKOR_TEST_DIALOG_ANSWER). The URL is the one the program
 * gives its own browser (VELKOR_TEST_OWN_BROWSER), so that widget frames run in the test's
 * browser; `VELKOR_TEST_OWN_BROWSER: ''` gives the plain address any other browser gets.
 */
export async function startApp(
  extraArgs: string[] = ['--demo'],
  configFiles: Record<string, string> = {},
  env: Record<string, string> = {},
): Promise<App> {
  const port = await freePort();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-e2e-'));
  const configDir = path.join(profile, 'config', 'velkor-rezu');
  for (const [name, text] of Object.entries(configFiles)) {
    fs.mkdirSync(configDir, { recursive: true });
    fs.writeFileSync(path.join(configDir, name), text);
  }
  const proc = spawn(executable(), ['--no-window', '--port', String(port), ...extraArgs], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, VELKOR_TEST_OWN_BROWSER: '1', ...env, HOME: profile, XDG_CONFIG_HOME: path.join(profile, 'config') },
  });
  let stderr = '';
  proc.stderr!.on('data', (d) => (stderr += d));
  const url = await new Promise<string>((resolve, reject) => {
    const rl = readline.createInterface({ input: proc.stdout! });
    const timer = setTimeout(() => reject(new Error(`no URL within 20 s; stderr: ${stderr}`)), 20_000);
    rl.once('line', (line) => {
      clearTimeout(timer);
      resolve(line.trim());
    });
    proc.once('exit', (code) => reject(new Error(`exited with ${code} before printing its URL; stderr: ${stderr}`)));
  });
  if (!/^http:\/\/127\.0\.0\.1:\d+\/\?launch=[0-9A-Za-z_-]+(&own=[0-9a-f]+)?(#safe)?$/.test(url))
    throw new Error(`unexpected first line: ${url}`);
  const origin = new URL(url).origin;
  return {
    proc,
    url,
    origin,
    profile,
    async stop() {
      if (proc.exitCode === null) {
        const exited = new Promise((r) => proc.once('exit', r));
        proc.kill('SIGTERM');
        await Promise.race([exited, new Promise((r) => setTimeout(r, 5000))]);
        if (proc.exitCode === null) proc.kill('SIGKILL');
      }
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// ---- the program's own window ----

/** An X server with a window manager, on a display number of its own. */
export interface Desktop {
  display: string;
  /** Runs an X tool (xprop, xdotool, …) on this display and answers its output. */
  x(cmd: string, ...args: string[]): string;
  stop(): Promise<void>;
}

function started(proc: ChildProcess, tool: string): Promise<void> {
  return new Promise((resolve, reject) => {
    proc.once('spawn', () => resolve());
    proc.once('error', (e) => reject(new Error(`${tool} cannot be started (scripts/setup.sh installs it): ${e.message}`)));
  });
}

async function ended(proc: ChildProcess, ms = 5000): Promise<void> {
  if (proc.exitCode !== null || proc.signalCode !== null) return;
  const exited = new Promise((r) => proc.once('exit', r));
  proc.kill('SIGTERM');
  await Promise.race([exited, new Promise((r) => setTimeout(r, ms))]);
  if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGKILL');
}

/**
 * Starts Xvfb on a display it picks itself (free of other test runs) and openbox on it; fails,
 * never skips, where either is missing.
 */
export async function startDesktop(): Promise<Desktop> {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let log = '';
  xvfb.stderr!.on('data', (d) => (log += d));
  const procs: ChildProcess[] = [xvfb];
  const stop = async () => {
    for (const p of procs.reverse()) await ended(p);
  };
  try {
    await started(xvfb, 'Xvfb');
    const n = await new Promise<string>((resolve, reject) => {
      let out = '';
      const timer = setTimeout(() => reject(new Error(`Xvfb named no display within 15 s: ${log}`)), 15_000);
      (xvfb.stdio[3] as NodeJS.ReadableStream).on('data', (d) => {
        out += d;
        if (out.includes('\n')) {
          clearTimeout(timer);
          resolve(out.trim());
        }
      });
      xvfb.once('exit', (code) => reject(new Error(`Xvfb ended with ${code}: ${log}`)));
    });
    const display = `:${n}`;
    const env = { ...process.env, DISPLAY: display };
    const x = (cmd: string, ...args: string[]) => execFileSync(cmd, args, { env, encoding: 'utf8' });
    const wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore', env });
    procs.push(wm);
    await started(wm, 'openbox');
    const managed = () => {
      try {
        return x('xprop', '-root', '_NET_SUPPORTING_WM_CHECK');
      } catch {
        return '';
      }
    };
    if (
      !(
        await until(
          async () => managed(),
          (s) => s.includes('window id'),
          15_000,
        )
      ).includes('window id')
    ) {
      throw new Error(`no window manager on ${display}`);
    }
    return { display, x, stop };
  } catch (e) {
    await stop();
    throw e;
  }
}

export interface AppWindow {
  desktop: Desktop;
  proc: ChildProcess;
  /** Starts the program again as this one was (same account, desktop, folders), with `args` besides --port; its code and output. */
  startAgain(args?: string[]): Promise<{ code: number | null; out: string; err: string }>;
  origin: string;
  /** The program's per-user folder (HOME, configuration, runtime files). */
  profile: string;
  /** The window's browser, reached over its debugging port. */
  browser: Browser;
  /** The main window's page. */
  page: Page;
  /** Where the window's browser writes its network log (AppWindowOptions.netLog). */
  netLog: string;
  /** Closes the window (the program ends with it), the program and the desktop. */
  close(): Promise<void>;
}

export interface AppWindowOptions {
  /** The program's arguments besides --port; none unless given. */
  args?: string[];
  /** The port the program serves on; a free one unless given. */
  port?: number;
  env?: Record<string, string>;
  /** Written into the page's localStorage (each value as JSON) before it loads again. */
  storage?: Record<string, unknown>;
  /** Selectors waited for once the page is up; the title bar unless given. */
  ready?: string[];
  pageErrors?: string[];
  /** The window's browser logs its network events to `netLog`. */
  netLog?: boolean;
  /** Run by an ordinary account (ORDINARY_USER, made where missing), as a user starts it: the tests run as root. */
  ordinaryUser?: boolean;
  /** On a machine whose kernel lists no serial port (/sys/class/tty empty, in a mount namespace of its own; root only). */
  noSerialPorts?: boolean;
}

/** The unprivileged account the program's own window is tried as. */
const ORDINARY_USER = 'velkor-e2e';

/** The ordinary account's user and group ids; made when missing (useradd, no home), as root. */
function ordinaryAccount(): { uid: number; gid: number } {
  const ids = () => {
    try {
      return {
        uid: Number(execFileSync('id', ['-u', ORDINARY_USER], { encoding: 'utf8' })),
        gid: Number(execFileSync('id', ['-g', ORDINARY_USER], { encoding: 'utf8' })),
      };
    } catch {
      return null;
    }
  };
  const known = ids();
  if (known) return known;
  if (process.getuid?.() !== 0) throw new Error(`the account ${ORDINARY_USER} is missing, and only root can make it`);
  try {
    execFileSync('useradd', ['-M', '-s', '/usr/sbin/nologin', ORDINARY_USER], { stdio: 'pipe' });
  } catch (e) {
    // another run made it meanwhile
    if (!ids()) throw e;
  }
  return ids()!;
}

/**
 * How the program is started for a window of `o`: as it is, or by the ordinary account with a
 * copy of the executable it can read, in a clean environment of `env` alone; optionally where
 * the kernel lists no serial port.
 */
function windowLaunch(
  o: AppWindowOptions,
  profile: string,
  env: Record<string, string>,
): { cmd: string; args: string[]; env: NodeJS.ProcessEnv } {
  let cmd = executable();
  let args: string[] = [];
  let fullEnv: NodeJS.ProcessEnv = { ...process.env, ...env };
  if (o.ordinaryUser) {
    const { uid, gid } = ordinaryAccount();
    // the build folder may be one the account cannot enter
    const copy = path.join(profile, 'program', 'velkor-rezu');
    if (!fs.existsSync(copy)) {
      fs.mkdirSync(path.dirname(copy), { mode: 0o755 });
      fs.copyFileSync(cmd, copy);
      fs.chmodSync(copy, 0o755);
      fs.chownSync(profile, uid, gid);
    }
    const clean = Object.entries({ PATH: '/usr/local/bin:/usr/bin:/bin', ...env }).map(([k, v]) => `${k}=${v}`);
    args = [`--reuid=${uid}`, `--regid=${gid}`, '--clear-groups', 'env', '-i', ...clean, copy];
    cmd = 'setpriv';
    fullEnv = {};
  }
  if (o.noSerialPorts) {
    args = ['-m', 'sh', '-c', 'mount -t tmpfs -o size=16k,mode=755 none /sys/class/tty && exec "$0" "$@"', cmd, ...args];
    cmd = 'unshare';
  }
  return { cmd, args, env: fullEnv };
}

/** The processes of the browser that runs on a profile under `folder` (read from /proc). */
function browserProcesses(folder: string): number[] {
  const pids: number[] = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (fs.readFileSync(`/proc/${name}/cmdline`, 'utf8').includes(`--user-data-dir=${folder}`)) pids.push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return pids;
}

/** Finds the first page of the browser whose address passes `test`. */
export async function windowPage(browser: Browser, test: (url: string) => boolean, ms = 30_000): Promise<Page> {
  const find = () =>
    browser
      .contexts()
      .flatMap((c) => c.pages())
      .find((p) => test(p.url())) ?? null;
  const page = await until(
    async () => find(),
    (p) => p !== null,
    ms,
  );
  if (!page) throw new Error('no such window');
  return page;
}

/**
 * Starts the program as a user does, without --no-window, under a desktop of its own: it opens
 * its own Chromium with its own launch flags and browser profile. The test reaches that browser
 * over a debugging port, the one argument it adds (with a network log where asked for).
 * `storage` is written before the page's scripts run on a reload of the window.
 */
export async function openAppWindow(o: AppWindowOptions = {}): Promise<AppWindow> {
  const desktop = await startDesktop();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-window-'));
  const netLog = path.join(profile, 'net-log.json');
  let proc: ChildProcess | undefined;
  let browser: Browser | undefined;
  const close = async () => {
    await browser?.close().catch(() => undefined);
    if (proc) await ended(proc);
    // the program asks its window to end and does not wait; the browser writes its caches as it goes
    const left = await until(
      async () => browserProcesses(profile),
      (p) => p.length === 0,
      10_000,
    );
    for (const pid of left) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // ended meanwhile
      }
    }
    await desktop.stop();
    fs.rmSync(profile, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  };
  try {
    const debugPort = await freePort();
    const port = String(o.port ?? (await freePort()));
    const browserArgs = [`--remote-debugging-port=${debugPort}`, ...(o.netLog ? [`--log-net-log=${netLog}`] : [])];
    const env = {
      ...o.env,
      DISPLAY: desktop.display,
      HOME: profile,
      XDG_CONFIG_HOME: path.join(profile, 'config'),
      XDG_RUNTIME_DIR: profile,
    };
    const launch = windowLaunch(o, profile, { ...env, VELKOR_TEST_BROWSER_ARGS: browserArgs.join(' ') });
    proc = spawn(launch.cmd, [...launch.args, '--port', port, ...(o.args ?? [])], { stdio: ['ignore', 'pipe', 'pipe'], env: launch.env });
    const again = windowLaunch({ ordinaryUser: o.ordinaryUser }, profile, env);
    const startAgain = (args: string[] = []) =>
      new Promise<{ code: number | null; out: string; err: string }>((resolve) => {
        const child = execFile(again.cmd, [...again.args, '--port', port, ...args], { env: again.env, timeout: 30_000 }, (_e, out, err) =>
          resolve({ code: child.exitCode, out: String(out), err: String(err) }),
        );
      });
    let stderr = '';
    proc.stderr!.on('data', (d) => (stderr += d));
    const running = proc;
    const first = await new Promise<string>((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no address within 20 s; stderr: ${stderr}`)), 20_000);
      readline.createInterface({ input: running.stdout! }).once('line', (l) => {
        clearTimeout(timer);
        resolve(l.trim());
      });
      running.once('exit', (code) => reject(new Error(`exited with ${code}; stderr: ${stderr}`)));
    });
    const origin = new URL(first).origin;
    const connected = await until(
      () => chromium.connectOverCDP(`http://127.0.0.1:${debugPort}`).catch(() => null),
      (b) => b !== null,
      30_000,
    );
    if (!connected) throw new Error(`the window's browser did not answer; stderr: ${stderr}`);
    browser = connected;
    const page = await windowPage(connected, (u) => u.startsWith(origin) && !u.includes('aiwidget'));
    const errors = o.pageErrors;
    if (errors) page.on('pageerror', (e) => errors.push(String(e)));
    await page.waitForSelector('[data-testid="titlebar"]');
    if (o.storage) {
      await seedStorage(page.context(), o.storage);
      await page.reload();
    }
    for (const selector of o.ready ?? ['[data-testid="titlebar"]']) await page.waitForSelector(selector);
    return { desktop, proc, startAgain, origin, profile, browser: connected, page, netLog, close };
  } catch (e) {
    await close();
    throw e;
  }
}

/** A screenshot into $VELKOR_E2E_SHOTS, for looking at a run; nothing without it. */
export async function saveShot(page: Page, name: string): Promise<void> {
  const dir = process.env.VELKOR_E2E_SHOTS;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: path.join(dir, `${name}.png`) });
}

export async function launchBrowser(): Promise<Browser> {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_FLAGS });
}

export interface AppPage {
  app: App;
  browser: Browser;
  page: Page;
  /** Closes the browser and ends the program. */
  close(): Promise<void>;
}

export interface AppPageOptions {
  /** The program's arguments; the demo source unless given. */
  args?: string[];
  /** Added to the program's environment. */
  env?: Record<string, string>;
  viewport?: { width: number; height: number };
  /** Collects the page's uncaught errors. */
  pageErrors?: string[];
  /** Hooks listeners and init scripts onto the page before it first loads. */
  onPage?: (page: Page) => unknown;
  /** Written into the page's localStorage (each value as JSON) before its first load. */
  storage?: Record<string, unknown>;
  /** Selectors waited for once the page is up. */
  ready?: string[];
}

/**
 * Starts the program, opens its page in chromium and waits for `ready`. Where a step fails,
 * what was started is ended again before the error is passed on.
 */
export async function openAppPage(o: AppPageOptions = {}): Promise<AppPage> {
  const app = await startApp(o.args ?? ['--demo'], {}, o.env);
  let browser: Browser | undefined;
  try {
    browser = await launchBrowser();
    const page = await browser.newPage({ viewport: o.viewport ?? { width: 1280, height: 800 } });
    const errors = o.pageErrors;
    if (errors) page.on('pageerror', (e) => errors.push(String(e)));
    await o.onPage?.(page);
    if (o.storage) {
      // Seeded before the app's own scripts run on its first load, once per tab. A page that
      // already runs stores its own state as it goes, and on leaving, over what was seeded.
      await seedStorage(page, o.storage);
    }
    await page.goto(app.url);
    for (const selector of o.ready ?? []) await page.waitForSelector(selector);
    const opened = browser;
    return {
      app,
      browser,
      page,
      async close() {
        await opened.close();
        await app.stop();
      },
    };
  } catch (e) {
    await browser?.close();
    await app.stop();
    throw e;
  }
}

/**
 * Watches the page's own main-window channel: `sent` gets each text message the page sends,
 * `received` each message (text or binary) the back end sends it.
 */
export function watchMainChannel(page: Page, on: { sent?: (text: string) => void; received?: (payload: string | Buffer) => void }): void {
  page.on('websocket', (ws) => {
    if (!ws.url().includes('/ipc?window=main')) return;
    ws.on('framesent', (f) => {
      if (typeof f.payload === 'string') on.sent?.(f.payload);
    });
    ws.on('framereceived', (f) => on.received?.(f.payload));
  });
}

/** A binary frame of the main channel as the ArrayBuffer the bus decoders read. */
export function frameBuffer(b: Buffer): ArrayBuffer {
  return b.buffer.slice(b.byteOffset, b.byteOffset + b.length) as ArrayBuffer;
}

/**
 * The page's parser_set_rules calls (call id, template ids) and the ids of the calls answered
 * ok, from the texts of the main channel (`sent` and `received` are handed them).
 */
export function ruleInstalls() {
  const pushes: { id: number; ids: string[] }[] = [];
  const answeredOk = new Set<number>();
  return {
    sent(text: string): void {
      const m = JSON.parse(text);
      if (m.cmd === 'parser_set_rules') pushes.push({ id: m.id, ids: m.args.rules.templates.map((t: { id: string }) => t.id) });
    },
    received(text: string): void {
      const m = JSON.parse(text);
      if ('ok' in m && typeof m.id === 'number') answeredOk.add(m.id);
    },
    /** How many were sent so far, for `takenSince`. */
    mark: (): number => pushes.length,
    /** The first call since the mark whose template ids `accept` takes and that was answered ok. */
    takenSince(mark: number, accept: (ids: string[]) => boolean = () => true) {
      return pushes.slice(mark).find((p) => accept(p.ids) && answeredOk.has(p.id));
    },
    /** A reloaded page numbers its calls from the start again. */
    forgetAnswers: (): void => answeredOk.clear(),
  };
}

/**
 * Runs commands over a second WebSocket of the page (same origin, cookie and window ticket),
 * for test set-up.
 */
export async function pageInvoke(page: Page, cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return page.evaluate(
    ([cmd, args]: readonly [string, Record<string, unknown>]) =>
      new Promise((resolve, reject) => {
        const ticket = encodeURIComponent(sessionStorage.getItem('velkor.windowTicket') ?? '');
        const ws = new WebSocket(`ws://${location.host}/ipc?window=main&ticket=${ticket}`);
        ws.onopen = () => ws.send(JSON.stringify({ id: 1, cmd, args }));
        ws.onmessage = (ev) => {
          if (typeof ev.data !== 'string') return;
          const m = JSON.parse(ev.data);
          if (m.id !== 1) return;
          ws.close();
          if ('err' in m) reject(new Error(String(m.err)));
          else resolve(m.ok);
        };
        ws.onerror = () => reject(new Error('helper socket failed'));
      }),
    [cmd, args] as const,
  );
}

/**
 * The address of a desktop widget window as the main page's window service hands it out
 * where it cannot open the window itself (no display of its own): a one-time code for the
 * widget's window label, swapped by the page for that window's ticket.
 */
export async function widgetWindowAddress(main: Page, origin: string, widgetId: string): Promise<string> {
  const answer = (await pageInvoke(main, 'shell:window_create', {
    label: widgetWindowLabel(widgetId),
    url: `${origin}/${WIDGET_ROUTE}${encodeURIComponent(widgetId)}`,
  })) as { opened: boolean; address: string };
  if (answer.opened) throw new Error('the window service opened a window of its own');
  return `${origin}${answer.address}`;
}

/** The X windows titled as the main window is ("Velkor+"). */
export function mainWindowIds(desktop: Desktop): string[] {
  try {
    return desktop.x('xdotool', 'search', '--name', '^Velkor\\+$').trim().split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

/**
 * Stores one widget (a small page of its own) as the main page's only extension and opens its
 * desktop widget window, as the main page does; answers that window's page once it shows.
 */
export async function openDesktopWidget(win: AppWindow, w: { id: string; name: string; perms: string[] }): Promise<Page> {
  await win.page.evaluate((w) => {
    const record = { ...w, type: 'widget', desc: '', version: '0.1.0', enabled: true, createdAt: 1, html: '<p>w</p>' };
    localStorage.setItem('vs.aiExts', JSON.stringify({ exts: [record], openIds: [] }));
  }, w);
  const route = `${WIDGET_ROUTE}${w.id}`;
  await pageInvoke(win.page, 'shell:window_create', {
    label: widgetWindowLabel(w.id),
    url: `${win.origin}/${route}`,
    title: w.name,
    width: 300,
    height: 220,
  });
  const widget = await windowPage(win.browser, (u) => u.includes(route));
  await widget.waitForSelector('.aiw-desktop-head');
  return widget;
}

/** Closes the main window by its own button and waits until it is gone from the desktop. */
export async function closeMainWindow(win: AppWindow): Promise<void> {
  const main = win.page;
  const closed = new Promise((r) => main.once('close', r));
  await main.evaluate(() => (document.querySelector('.titlebar button[title="关闭"]') as HTMLButtonElement).click());
  await closed;
  await until(
    async () => mainWindowIds(win.desktop),
    (ids) => ids.length === 0,
  );
}

/** A template that cuts the demo's attitude frames (id 3) without a checksum. */
export const DEMO_RULES = {
  templates: [
    {
      id: 'e2e-att',
      name: 'E2E 姿态',
      color: '#4e9cef',
      enabled: true,
      boundary: {
        mode: 'lengthField',
        headerBytes: [170],
        lengthOffset: 3,
        lengthSize: 1,
        lengthEndian: 'little',
        lengthAdjust: 6,
        maxLength: 64,
      },
      fields: [
        { id: 'fn', name: '功能码', role: 'id', offset: 2, type: 'uint8', endian: 'little', color: '#f0883e', disc: [3] },
        { id: 'rol', name: 'ROL', role: 'data', offset: 4, type: 'int16', endian: 'little', color: '#3fb950', scale: 0.01 },
      ],
    },
  ],
};

/** Resolves once the page runs no finite animation or transition and has painted twice since: ready for a screenshot. */
export async function settled(page: Page, ms = 10_000): Promise<void> {
  // endless ones (spinners, a blinking caret) never finish and do not count
  const finite = () =>
    document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity);
  await page.waitForFunction(finite, undefined, { timeout: ms });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

/**
 * An init script: records the texts of the frame canvas's newest paint (device bytes are
 * canvas text only) for `frameCanvasBytes`.
 */
export function recordFrameCanvasTexts(): void {
  const w = window as unknown as { __fcTexts: string[]; __fcPaint: string[] };
  w.__fcTexts = [];
  w.__fcPaint = [];
  const proto = CanvasRenderingContext2D.prototype;
  const fillRect = proto.fillRect;
  const fillText = proto.fillText;
  proto.fillRect = function (this: CanvasRenderingContext2D, x: number, y: number, cw: number, ch: number) {
    if (this.canvas.dataset.testid === 'fc-canvas' && x === 0 && y === 0 && cw * 2 >= this.canvas.clientWidth) {
      w.__fcPaint = w.__fcTexts;
      w.__fcTexts = [];
    }
    return fillRect.call(this, x, y, cw, ch);
  } as typeof proto.fillRect;
  proto.fillText = function (this: CanvasRenderingContext2D, text: string, x: number, y: number, max?: number) {
    if (this.canvas.dataset.testid === 'fc-canvas') w.__fcTexts.push(text);
    return max === undefined ? fillText.call(this, text, x, y) : fillText.call(this, text, x, y, max);
  } as typeof proto.fillText;
}

/** The hex cells of the frame canvas's last finished paint (the texts since it started, when it was the only one). */
export function frameCanvasBytes(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const w = window as unknown as { __fcTexts: string[]; __fcPaint: string[] };
    const texts = w.__fcTexts.length > 0 ? w.__fcTexts : w.__fcPaint;
    // a piece's cells are drawn as one run of texts separated by spaces
    return texts.flatMap((t) => t.split(' ')).filter((t) => /^[0-9A-F]{2}$/.test(t) || t === '--' || t === '··');
  });
}

/** Polls what() every 100 ms until ok() holds or ms have passed; answers the last value. */
export async function until<T>(what: () => Promise<T>, ok: (v: T) => boolean, ms = 20_000): Promise<T> {
  const end = Date.now() + ms;
  let v = await what();
  while (!ok(v) && Date.now() < end) {
    await new Promise((r) => setTimeout(r, 100));
    v = await what();
  }
  return v;
}

/** Resolves once the page has drawn `n` more animation frames. */
export async function animationFrames(page: Page, n = 1): Promise<void> {
  await page.evaluate(
    (n) =>
      new Promise<void>((resolve) => {
        const tick = (left: number) => (left === 0 ? resolve() : requestAnimationFrame(() => tick(left - 1)));
        tick(n);
      }),
    n,
  );
}

/**
 * Drops files on the dock as a file manager would and answers the notice shown;
 * beforeDrop runs while the drop mask is up.
 */
export async function dropFiles(
  page: Page,
  files: { name: string; text: string }[],
  beforeDrop?: () => Promise<void>,
): Promise<{ text: string; cls: string }> {
  const before = await page.$eval('[data-testid="drop-toast"]', (el) => el.getAttribute('data-n')).catch(() => null);
  await page.waitForSelector('.dv-content-container');
  await page.evaluate((list) => {
    const dt = new DataTransfer();
    for (const f of list) dt.items.add(new File([f.text], f.name, { type: 'application/json' }));
    const target = document.querySelector('.dv-content-container') ?? document.body;
    const fire = (type: string) => target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
    fire('dragenter');
    fire('dragover');
    (window as unknown as { __vsDrop: () => void }).__vsDrop = () => fire('drop');
  }, files);
  await page.waitForSelector('[data-testid="drop-mask"]');
  if (beforeDrop) await beforeDrop();
  await page.evaluate(() => (window as unknown as { __vsDrop: () => void }).__vsDrop());
  await page.waitForSelector('[data-testid="drop-mask"]', { state: 'detached' });
  const el = await page.waitForSelector(`[data-testid="drop-toast"]:not([data-n="${before}"])`);
  return { text: (await el.textContent()) ?? '', cls: (await el.getAttribute('class')) ?? '' };
}

/** Sends a page event through the back end to every window, as a second page would. */
export async function pageEmit(p: Page, event: string, payload: unknown): Promise<void> {
  await p.evaluate(
    ([event, payload]) =>
      new Promise<void>((resolve, reject) => {
        const ticket = encodeURIComponent(sessionStorage.getItem('velkor.windowTicket') ?? '');
        const ws = new WebSocket(`ws://${location.host}/ipc?window=main&ticket=${ticket}`);
        ws.onopen = () => ws.send(JSON.stringify({ emit: event, payload }));
        // the back end hands the event to every page, this socket too: once it is back here,
        // every window has it queued
        ws.onmessage = (ev) => {
          if (typeof ev.data !== 'string' || (JSON.parse(ev.data) as { event?: string }).event !== event) return;
          ws.close();
          resolve();
        };
        ws.onerror = () => reject(new Error('helper socket failed'));
      }),
    [event, payload] as const,
  );
}

/** Watches a page's main channel for `installs` (ruleInstalls), keeping its text messages in `texts`. */
export function watchRuleInstalls(page: Page, installs: ReturnType<typeof ruleInstalls>, texts: string[]): void {
  watchMainChannel(page, {
    sent: installs.sent,
    received: (b) => {
      if (typeof b !== 'string') return;
      texts.push(b);
      installs.received(b);
    },
  });
}

let marks = 0;
/**
 * Waits until the page's own channel has carried everything the back end queued for it so far:
 * a mark event emitted now comes back behind it. `texts` are the channel's text messages as
 * `watchMainChannel` hands them over.
 */
export async function channelDrained(page: Page, texts: readonly string[]): Promise<void> {
  const mark = `e2e:drained-${++marks}`;
  await pageEmit(page, mark, null);
  await until(
    async () => texts.some((t) => t.includes(`"event":"${mark}"`)),
    (v) => v,
  );
}

/**
 * Applies a preset from the templates panel's menu; resolves once the parser took rules with
 * `templates` templates (the call as `installs` saw it answered), to that call, or undefined.
 */
export async function applyPresetFromMenu(page: Page, installs: ReturnType<typeof ruleInstalls>, key: string, templates: number) {
  const from = installs.mark();
  await page.click('[data-testid="tpl-preset"]');
  await page.click(`[data-testid="tpl-preset-menu"] [data-preset="${key}"]`);
  await page.waitForSelector('[data-testid="tpl-preset-menu"]', { state: 'detached' });
  return until(
    async () => installs.takenSince(from, (ids) => ids.length === templates),
    (p) => p !== undefined,
  );
}

/** A socat pseudo-terminal pair and a second socat on its far end, whose stdio is the peer. */
export class PtyPeer {
  readonly dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-pty-'));
  readonly near = path.join(this.dir, 'ttyA');
  readonly far = path.join(this.dir, 'ttyB');
  private pair: ChildProcess | null = null;
  private cat: ChildProcess | null = null;
  received = Buffer.alloc(0);

  /** With `reading` false nobody reads the far end: once the pair's buffers are full the device takes nothing. */
  async start(reading = true): Promise<void> {
    this.pair = spawn('socat', ['-d', '-d', `pty,raw,echo=0,link=${this.near}`, `pty,raw,echo=0,link=${this.far}`], {
      stdio: 'ignore',
    });
    await until(
      async () => fs.existsSync(this.near) && fs.existsSync(this.far),
      (v) => v,
      10_000,
    );
    if (!reading) return;
    this.cat = spawn('socat', ['-', `${this.far},raw,echo=0`], { stdio: ['pipe', 'pipe', 'ignore'] });
    this.cat.stdout!.on('data', (d: Buffer) => (this.received = Buffer.concat([this.received, d])));
  }

  write(data: string | Buffer): void {
    this.cat!.stdin!.write(data);
  }

  stop(): void {
    for (const p of [this.cat, this.pair]) if (p && p.exitCode === null) p.kill('SIGTERM');
    this.cat = this.pair = null;
  }
}

/**
 * Types the pair's near end into the port box, as a user types a device path: the kernel lists
 * no pseudo-terminals, so they are never among the found ports.
 */
export async function selectSerialPeer(page: Page, pty: PtyPeer): Promise<void> {
  await page.fill('[data-testid="port"]', pty.near);
  const typed = await page.inputValue('[data-testid="port"]');
  if (typed !== pty.near) throw new Error(`the port box holds ${typed}, not ${pty.near}`);
}

/** Shows the console and sets its sender to the text as typed: ASCII, no line ending. */
export async function openPlainConsole(page: Page): Promise<void> {
  await page.locator('.dv-tab', { hasText: '控制台' }).first().click();
  await page.waitForSelector('[data-testid="send-text"]');
  await page.selectOption('[data-testid="send-mode"]', 'ascii');
  await page.selectOption('[data-testid="send-ending"]', 'none');
}

/** Selects the pair's near end (selectSerialPeer), connects to it and waits for "已连接". */
export async function connectSerialPeer(page: Page, pty: PtyPeer): Promise<void> {
  await selectSerialPeer(page, pty);
  await page.click('[data-testid="connect"]');
  await until(
    () => page.$eval('[data-testid="status-text"]', (el) => el.textContent ?? ''),
    (s) => s.startsWith('已连接'),
  );
}

/**
 * Globals no untrusted worker (card scripts, script extensions) may reach: storage, network,
 * imports, other workers and channels. Each sandbox's test probes these and its own.
 */
export const WORKER_FORBIDDEN_GLOBALS: readonly string[] = [
  'localStorage',
  'sessionStorage',
  'indexedDB',
  'WebSocket',
  'fetch',
  'XMLHttpRequest',
  'EventSource',
  'importScripts',
  'Worker',
  'BroadcastChannel',
  'caches',
];

/** The cell size a new frame canvas starts with, in px. */
export const FRAME_CANVAS_CELL = 28;

/** The page point in cell i of the frame canvas's first row, dx px from the cell's left (its middle by default). */
export async function frameCanvasCell(page: Page, i: number, dx = FRAME_CANVAS_CELL / 2 - 2): Promise<{ x: number; y: number }> {
  const b = (await (await page.$('[data-testid="panel-framecanvas"] [data-testid="fc-canvas"]'))!.boundingBox())!;
  return { x: b.x + 10 + i * FRAME_CANVAS_CELL + dx, y: b.y + 12 + FRAME_CANVAS_CELL - 5 };
}

/** Drags over the frame canvas from one point to another, then opens the field dialog from the menu on the selection. */
export async function defineFieldByDrag(page: Page, from: { x: number; y: number }, to: { x: number; y: number }) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps: 4 });
  await page.mouse.up();
  await page.mouse.click(to.x, to.y, { button: 'right' });
  await page.waitForSelector('[data-testid="fc-menu"]');
  await page.click('[data-testid="fc-menu"] .aiw-menu-item:has-text("✎ 定义为字段…")');
  return page.waitForSelector('[data-testid="field-dialog"]');
}

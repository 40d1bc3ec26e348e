// Desktop widget windows in the program's own window mode (Xvfb and openbox), opened as a user
// opens them, with the extension manager's "桌面" button: a window for every widget, also for
// widgets whose ids begin alike (a pack's), a word where the button opens none, and the send
// permission that reaches an open window at once, its refusal saying where the switch is.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { WIDGET_ROUTE } from '../web/shell/common/widgetRoute';
import { connectSerialPeer, openAppWindow, PtyPeer, saveShot, until, windowPage, type AppWindow } from './support';

// a widget whose button sends "hi" on the link and shows how the send went
const SENDER_HTML = `<button id="send">send</button><p id="out">-</p><script>
document.getElementById('send').onclick = () => velkor.send('hi').then(
  () => { document.getElementById('out').textContent = 'sent'; },
  (e) => { document.getElementById('out').textContent = e.message; });
</script>`;

// three widgets of one pack, whose ids share their first eight characters, and the sender
const WIDGETS = [
  ...[1, 2, 3].map((n) => ({ id: `nc7-widget-${n}`, name: `NC7 ${n}`, html: `<p id="who">widget ${n}</p>` })),
  { id: 'e2esend1-0000-4000-8000-00000000e5e1', name: 'Sender', html: SENDER_HTML },
];

let win: AppWindow;
let main: Page;
const pty = new PtyPeer();
const pageErrors: string[] = [];

const record = (w: (typeof WIDGETS)[number]) => ({
  ...w,
  type: 'widget',
  desc: '',
  version: '0.1.0',
  perms: ['read', 'send'],
  enabled: true,
  createdAt: 1,
});

/** The pages of desktop widget windows the browser has, by widget id. */
function widgetPages(): Map<string, Page> {
  const pages = new Map<string, Page>();
  for (const p of win.browser.contexts().flatMap((c) => c.pages())) {
    const at = p.url().indexOf(WIDGET_ROUTE);
    if (at >= 0) pages.set(decodeURIComponent(p.url().slice(at + WIDGET_ROUTE.length)), p);
  }
  return pages;
}

async function openSettingsTab(tab: string): Promise<void> {
  if (!(await main.$('[data-testid="settings-dialog"]'))) await main.click('.titlebar button[title="设置"]');
  await main.click(`[data-testid="settings-dialog"] .set-tab[data-tab="${tab}"]`);
}

async function closeSettings(): Promise<void> {
  await main.click('[data-testid="settings-dialog"] [data-testid="dialog-done"]');
  await main.waitForSelector('[data-testid="settings-dialog"]', { state: 'detached' });
}

/** Presses "桌面" on the widget's row of the extension manager. */
async function pressDesktop(id: string): Promise<void> {
  await openSettingsTab('ext');
  await main.click(`[data-testid="ext-manager"] .ext-row[data-ext-id="${id}"] button:has-text("桌面")`);
}

beforeAll(async () => {
  win = await openAppWindow({
    pageErrors,
    storage: { 'vs.aiExts': { exts: WIDGETS.map(record), openIds: [] } },
  });
  main = win.page;
  await pty.start();
  await connectSerialPeer(main, pty);
});

afterAll(async () => {
  pty.stop();
  await win?.close();
});

describe('desktop widget windows', () => {
  it('opens a window of its own for each widget of a pack whose ids begin alike, and says so when one is open', async () => {
    const pack = WIDGETS.slice(0, 3);
    for (const w of pack) await pressDesktop(w.id);
    const pages = await until(
      async () => widgetPages(),
      (p) => pack.every((w) => p.has(w.id)),
      30_000,
    );
    // each window shows its own widget under its own name
    for (const w of pack) {
      const page = pages.get(w.id)!;
      await page.waitForSelector('.aiw-desktop-head');
      expect(await page.textContent('.aiw-desktop-title')).toBe(w.name);
      expect(await page.frameLocator('iframe.aiw-frame').locator('#who').textContent()).toBe(`widget ${w.id.slice(-1)}`);
    }
    // pressed again, the button brings the open window forward and tells the user so
    await pressDesktop(pack[1].id);
    await main.waitForSelector('.ai-toast-host :text("“NC7 2”的桌面窗口已经打开")');
    await saveShot(main, 'widget-windows-already-open');
    expect([...widgetPages().keys()].filter((id) => id.startsWith('nc7-')).sort()).toEqual(pack.map((w) => w.id));
    for (const w of pack) await saveShot(pages.get(w.id)!, `widget-window-${w.id}`);
    await closeSettings();
  });

  it('lets an open window send once the permission is turned on, and its refusal says where the switch is', async () => {
    const sender = WIDGETS[3];
    await pressDesktop(sender.id);
    await closeSettings();
    const page = await windowPage(win.browser, (u) => u.includes(`${WIDGET_ROUTE}${sender.id}`));
    const frame = page.frameLocator('iframe.aiw-frame');
    const press = async () => {
      await frame.locator('#out').evaluate((el) => (el.textContent = '-'));
      await frame.locator('#send').click();
      return until(
        () => frame.locator('#out').textContent(),
        (t) => t !== '-',
      );
    };
    expect(await press()).toBe(
      '小部件发送权限未开启：在 设置 → AI 服务 中打开“允许发送数据”（先打开“允许 AI 安装扩展”，这个开关才会出现）',
    );
    await saveShot(page, 'widget-window-send-refused');

    // the switch where the refusal says, with the widget's window left open
    await openSettingsTab('ai');
    await main.click('[data-testid="set-ai-creative"]');
    await main.click('[data-testid="set-ai-widget-send"]');
    await closeSettings();
    expect(await press()).toBe('sent');
    await until(
      async () => pty.received.toString('latin1'),
      (s) => s.includes('hi'),
    );
    expect(pty.received.toString('latin1')).toBe('hi');
    expect(pageErrors).toEqual([]);
  });
});

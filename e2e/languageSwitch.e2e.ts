// A language switch reaches every text of the page at once: after Settings → English each
// panel of the dock (each tab brought to the front in turn) reads exactly as it does after a
// reload in English, the console's quick-command bar included. Without a data source, so
// that nothing but the language differs between the two.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openAppPage, saveShot, settled, type AppPage } from './support';

let opened: AppPage | undefined;
let page: Page;
const pageErrors: string[] = [];

beforeAll(async () => {
  opened = await openAppPage({
    args: [],
    viewport: { width: 1440, height: 900 },
    pageErrors,
    ready: ['[data-testid="panel-templates"]'],
  });
  page = opened.page;
  await page.locator('.dv-tab', { hasText: '控制台' }).first().click();
  await page.waitForSelector('[data-testid="quick-bar"]');
});

afterAll(() => opened?.close());

/** Every text the user sees (text nodes, tooltips, placeholders, labels) in the dock and the bars, in document order. */
function visibleTexts(): Promise<string[]> {
  return page.evaluate(() => {
    const out: string[] = [];
    const shown = (el: Element) => (el as HTMLElement).getClientRects().length > 0;
    const walk = (el: Element) => {
      // the dock's screen-reader announcements tell of past events ("… opened") in the words of then
      if (!shown(el) || el.tagName === 'SCRIPT' || el.tagName === 'STYLE' || el.hasAttribute('aria-live')) return;
      for (const a of ['title', 'placeholder', 'aria-label']) {
        const v = el.getAttribute(a);
        if (v && v.trim()) out.push(`@${a}:${v.trim()}`);
      }
      for (const n of Array.from(el.childNodes)) {
        if (n.nodeType === Node.TEXT_NODE) {
          const t = (n.textContent ?? '').trim();
          if (t) out.push(t);
        } else if (n.nodeType === Node.ELEMENT_NODE) walk(n as Element);
      }
    };
    walk(document.body);
    return out;
  });
}

/**
 * The texts of the page with each tab of the dock in front in turn. A first round brings
 * every tab forward once, so that each area shows the same tab in both runs.
 */
async function textsByTab(): Promise<Map<string, string[]>> {
  const out = new Map<string, string[]>();
  const n = (await page.$$('.dv-tab')).length;
  for (const record of [false, true])
    for (let i = 0; i < n; i++) {
      await (await page.$$('.dv-tab'))[i].click();
      await settled(page);
      if (record) out.set(`tab ${i}`, await visibleTexts());
    }
  return out;
}

async function toEnglish(): Promise<void> {
  await page.click('.titlebar button[title="设置"]');
  await page.click('[data-testid="settings-dialog"] .set-tab[data-tab="general"]');
  await page.selectOption('[data-testid="set-language"]', 'en');
  await page.waitForFunction(() => document.querySelector('[data-testid="status-text"]')!.textContent === 'Not connected');
  await page.click('[data-testid="settings-dialog"] [data-testid="dialog-done"]');
  await page.waitForSelector('[data-testid="settings-dialog"]', { state: 'detached' });
}

describe('a language switch', () => {
  it('shows every panel as a reload in English does, the quick-command bar included', async () => {
    expect(await page.textContent('[data-testid="qk-manage"]')).toBe('管理');
    await toEnglish();
    expect(await page.textContent('[data-testid="qk-fold"]')).toContain('Quick commands');
    expect(await page.textContent('[data-testid="qk-manage"]')).toBe('Manage');
    await saveShot(page, 'english-at-once');
    const switched = await textsByTab();

    await page.reload();
    await page.waitForSelector('[data-testid="quick-bar"]');
    await settled(page);
    const reloaded = await textsByTab();

    expect([...switched.keys()]).toEqual([...reloaded.keys()]);
    for (const [tab, texts] of reloaded) expect(switched.get(tab), tab).toEqual(texts);
    expect(pageErrors).toEqual([]);
  });
});

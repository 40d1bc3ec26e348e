import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Mods = { store: typeof import('./extensions'); styles: typeof import('./extensionStyles') };

async function start(hash = ''): Promise<Mods> {
  history.replaceState(null, '', `/${hash}`);
  vi.resetModules();
  return { store: await import('./extensions'), styles: await import('./extensionStyles') };
}

const root = () => document.documentElement;
const extCss = () => document.head.querySelector('style[data-ai-ext="1"]')?.textContent;
const previewCss = () => document.head.querySelector('style[data-ai-ext-preview="1"]')?.textContent;

beforeEach(() => {
  localStorage.clear();
  document.head.innerHTML = '';
  root().removeAttribute('style');
});
afterEach(() => history.replaceState(null, '', '/'));

describe('applying themes and styles', () => {
  it('lets the later of two themes win on --accent, and shows the earlier again once it is disabled', async () => {
    const { store, styles } = await start();
    store.addExtension({ type: 'theme', name: 'A', vars: { '--accent': 'red', '--bg': 'black' } });
    const b = store.addExtension({ type: 'theme', name: 'B', vars: { '--accent': 'blue' } });
    styles.applyExtensionStyles();
    expect(root().style.getPropertyValue('--accent')).toBe('blue');
    store.setExtensionEnabled(b, false);
    styles.applyExtensionStyles();
    expect(root().style.getPropertyValue('--accent')).toBe('red');
    for (const e of store.getExtensionsSnapshot().exts) store.setExtensionEnabled(e.id, false);
    styles.applyExtensionStyles();
    expect(root().getAttribute('style') ?? '').toBe('');
  });

  it('keeps the root element\'s own properties and takes only names beginning "--"', async () => {
    const { store, styles } = await start();
    root().style.setProperty('zoom', '110%');
    store.addExtension({ type: 'theme', name: 'T', vars: { display: 'none', position: 'fixed', '-x': '1', '--ok': '1' } });
    styles.applyExtensionStyles();
    expect([root().style.display, root().style.position, root().style.getPropertyValue('--ok')]).toEqual(['', '', '1']);
    store.resetExtensions();
    styles.applyExtensionStyles();
    expect(root().style.getPropertyValue('zoom')).toBe('110%');
    expect(root().style.getPropertyValue('--ok')).toBe('');
  });

  it('writes one block per theme CSS and style, in list order, skipping empty ones', async () => {
    const { store, styles } = await start();
    store.addExtension({ type: 'theme', name: 'T', css: 'a{color:red}' });
    store.addExtension({ type: 'style', name: 'empty', css: '' });
    store.addExtension({ type: 'style', name: 'bad */ name', css: 'b{}' });
    store.addExtension({ type: 'style', name: 'off', css: 'c{}' }, false);
    store.addExtension({ type: 'widget', name: 'w', html: '<p>' });
    styles.applyExtensionStyles();
    expect(extCss()).toBe('/* theme: T */\na{color:red}\n\n/* style: bad * / name */\nb{}');
    store.resetExtensions();
    styles.applyExtensionStyles();
    expect(extCss()).toBe('');
  });

  it('previews a style in its own element and undoes only the preview', async () => {
    const { store, styles } = await start();
    store.addExtension({ type: 'style', name: 'S', css: 'b{}' });
    styles.applyExtensionStyles();
    styles.setStylePreview('body{background:red}');
    expect(previewCss()).toBe('body{background:red}');
    styles.setStylePreview(null);
    expect([previewCss(), extCss()]).toEqual(['', '/* style: S */\nb{}']);
    expect([...document.head.querySelectorAll('style')].map((s) => s.getAttributeNames()[0])).toEqual([
      'data-ai-ext',
      'data-ai-ext-preview',
    ]);
  });

  it('applies nothing in safe mode, the extensions staying listed and enabled', async () => {
    localStorage.setItem(
      'vs.aiExts',
      JSON.stringify({
        exts: [
          { id: 's', type: 'style', name: 'hide', enabled: true, css: 'body{display:none}' },
          { id: 't', type: 'theme', name: 'T', enabled: true, vars: { '--bg': 'red' } },
        ],
        openIds: [],
      }),
    );
    const { store, styles } = await start('#safe');
    styles.applyExtensionStyles();
    expect([extCss(), root().style.getPropertyValue('--bg')]).toEqual(['', '']);
    expect(store.getExtensionsSnapshot().exts.map((e) => e.enabled)).toEqual([true, true]);
  });
});

describe('toasts', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    document.body.innerHTML = '';
  });
  afterEach(() => vi.useRealTimers());

  it('shows text only, cut to 200 characters, stacked oldest first, each for 2600 ms', async () => {
    const { showToast } = await import('../../shell/ui/toast');
    showToast('<b>x</b>'.repeat(50));
    vi.advanceTimersByTime(1000);
    showToast('second');
    showToast(42);
    const texts = () => [...document.querySelectorAll('.ai-toast-host > .ai-toast')].map((t) => t.textContent);
    expect(texts()).toEqual(['<b>x</b>'.repeat(25), 'second', '42']);
    expect(document.querySelector('.ai-toast b')).toBeNull();
    vi.advanceTimersByTime(1600);
    expect(texts()).toEqual(['second', '42']);
    vi.advanceTimersByTime(1000);
    expect(texts()).toEqual([]);
  });
});

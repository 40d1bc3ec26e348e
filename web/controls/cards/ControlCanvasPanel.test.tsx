import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act } from 'react';
import type { Root } from 'react-dom/client';
import { mount as mountNode, unmount } from '../../tests/render';
import { ControlCanvasPanel, pagesFromFile } from './ControlCanvasPanel';
import { addCard, addControlPage, getControls, resetControlsForTest, setPageLocked, updateCard } from './controlPages';
import { COMMANDS_KEY, reloadCommandsForTest } from '../commands/commandLibrary';

let host: HTMLElement | undefined;
let root: Root | undefined;
beforeEach(() => resetControlsForTest());
afterEach(() => {
  if (host && root) unmount({ host, root });
  host = root = undefined;
});

const pageId = () => getControls().activePageId;
const cards = () => [...document.querySelectorAll('[data-testid="control-card"]')] as HTMLElement[];

describe('import file', () => {
  it.each([
    ['{"kind":"velkor-commands","data":[]}', '不是控制画布文件（kind 不匹配）'],
    ['{"kind":"velkor-controls"}', '不是控制画布文件（kind 不匹配）'],
    ['{"kind":"velkor-controls","data":[]}', /^导入失败: .+/],
    ['not json', /^导入失败: .+/],
    ['{"kind":"velkor-controls","data":[{"name":"A"}]}', '导入失败: Error: not a control page'],
  ])('%s is refused', (text, message) => {
    const got = pagesFromFile(text);
    expect(typeof got).toBe('string');
    expect(got).toMatch(message);
  });
  it.each([
    [
      'every entry of the list',
      '[{"name":"A","cards":[]},{"name":"B"},{"name":"C","cards":[]}]',
      [{ name: 'A', cards: [] }, { name: 'B' }, { name: 'C', cards: [] }],
    ],
    ['the one page object', '{"name":"A","cards":[]}', [{ name: 'A', cards: [] }]],
  ])('hands on %s', (_, data, entries) => {
    expect(pagesFromFile(`{"kind":"velkor-controls","data":${data}}`)).toEqual(entries);
  });
});

describe('ControlCanvasPanel', () => {
  it('shows the empty placeholder, then draws added cards at their cells', () => {
    ({ host, root } = mountNode(<ControlCanvasPanel />));
    expect(document.querySelector('[data-testid="canvas-empty"]')?.textContent).toContain('画布为空');
    act(() => {
      addCard(pageId(), 'button');
      addCard(pageId(), 'led');
    });
    expect(cards().map((c) => c.dataset.cardType)).toEqual(['button', 'led']);
    expect(cards()[1].style.left).toBe('72px');
    expect(document.querySelector('[data-testid="canvas-empty"]')).toBeNull();
  });
  it('starts a slider of the page shown at mount at its default value', () => {
    const id = addCard(pageId(), 'slider');
    updateCard(pageId(), id, { min: 0, defaultValue: 50, step: 0.5 });
    ({ host, root } = mountNode(<ControlCanvasPanel />));
    expect(document.querySelector('[data-testid="slider-value"]')!.textContent).toBe('50');
  });

  it('removes a page with cards behind a notice whose undo brings it back; an empty page goes quietly', () => {
    addControlPage();
    const [first, second] = getControls().pages;
    addCard(first.id, 'button');
    ({ host, root } = mountNode(<ControlCanvasPanel />));
    const closeOf = (i: number) => document.querySelectorAll<HTMLElement>('[data-testid="tab-close"]')[i];
    act(() => closeOf(0).click());
    expect(getControls().pages.map((p) => p.id)).toEqual([second.id]);
    expect(document.querySelector('[data-testid="page-removed"]')!.textContent).toContain('已删除控制页「控制页 1」及其 1 张卡片');
    click('page-undo');
    expect(getControls().pages.map((p) => p.id)).toEqual([first.id, second.id]);
    expect(getControls().activePageId).toBe(first.id);
    expect(document.querySelector('[data-testid="page-removed"]')).toBeNull();
    act(() => closeOf(1).click());
    expect(getControls().pages.map((p) => p.id)).toEqual([first.id]);
    expect(document.querySelector('[data-testid="page-removed"]')).toBeNull();
  });

  it('hides the resize handle on a locked page', () => {
    ({ host, root } = mountNode(<ControlCanvasPanel />));
    act(() => void addCard(pageId(), 'slider'));
    expect(document.querySelectorAll('[data-testid="card-resize"]')).toHaveLength(1);
    act(() => setPageLocked(pageId(), true));
    expect(document.querySelectorAll('[data-testid="card-resize"]')).toHaveLength(0);
  });
  it('deletes a card from its menu', () => {
    ({ host, root } = mountNode(<ControlCanvasPanel />));
    act(() => void addCard(pageId(), 'button'));
    act(() => cards()[0].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 20, clientY: 20 })));
    act(() => (document.querySelector('[data-testid="menu-delete"]') as HTMLElement).click());
    expect(getControls().pages[0].cards).toHaveLength(0);
  });

  const openMenu = () => act(() => cards()[0].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 20, clientY: 20 })));
  const click = (testId: string) => act(() => (document.querySelector(`[data-testid="${testId}"]`) as HTMLElement).click());

  it('opens the settings of a card from its menu; the dialog deletes the card and closes', () => {
    ({ host, root } = mountNode(<ControlCanvasPanel />));
    act(() => void addCard(pageId(), 'button'));
    openMenu();
    click('menu-settings');
    expect(document.querySelector('[data-testid="card-settings"]')).not.toBeNull();
    expect(document.querySelector('[data-testid="control-menu"]')).toBeNull();
    click('csd-delete');
    expect(getControls().pages[0].cards).toHaveLength(0);
    expect(document.querySelector('[data-testid="card-settings"]')).toBeNull();
  });

  it('mounts a command from the flyouts of "挂载命令"', () => {
    localStorage.setItem(
      COMMANDS_KEY,
      JSON.stringify({
        groups: [
          {
            id: 'g',
            name: 'G',
            items: [
              {
                id: 'sub',
                name: 'Sub',
                items: [{ id: 'c', name: 'go', template: 'GO!', sendMode: 'hex', note: '', script: '', scriptEnabled: false }],
              },
            ],
          },
          { id: 'e', name: 'Empty', items: [] },
        ],
      }),
    );
    reloadCommandsForTest();
    ({ host, root } = mountNode(<ControlCanvasPanel />));
    act(() => void addCard(pageId(), 'button'));
    openMenu();
    click('menu-mount');
    const hover = (el: Element) => act(() => void el.dispatchEvent(new MouseEvent('mouseover', { bubbles: true })));
    const groups = () => [...document.querySelectorAll('[data-testid="mount-group"]')];
    expect(groups().map((g) => g.textContent)).toEqual(['G▸', 'Empty▸']);
    hover(groups()[1]);
    expect(document.querySelector('[data-depth="1"]')!.textContent).toBe('空分组');
    hover(groups()[0]);
    hover(document.querySelector('[data-depth="1"] [data-testid="mount-group"]')!);
    const go = document.querySelector('[data-depth="2"] [data-testid="mount-command"]') as HTMLElement;
    expect(go.title).toBe('GO!');
    act(() => go.click());
    expect(getControls().pages[0].cards[0]).toMatchObject({ template: 'GO!', sendMode: 'hex', useScript: false });
    expect(document.querySelector('[data-testid="mount-flyout"]')).toBeNull();
    expect(document.querySelector('[data-testid="control-menu"]')).toBeNull();
    localStorage.clear();
    reloadCommandsForTest();
  });

  it('drags the sidebar between 140 and 420 px wide', () => {
    ({ host, root } = mountNode(<ControlCanvasPanel />));
    click('toggle-sidebar');
    const bar = document.querySelector('[data-testid="control-sidebar"]') as HTMLElement;
    const handle = document.querySelector('[data-testid="sidebar-handle"]') as HTMLElement;
    const drag = (dx: number) => {
      act(() => void handle.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, clientX: 300 })));
      act(() => void window.dispatchEvent(new MouseEvent('mousemove', { clientX: 300 + dx })));
      act(() => void window.dispatchEvent(new MouseEvent('mouseup', {})));
    };
    expect(bar.style.width).toBe('190px');
    drag(60);
    expect(bar.style.width).toBe('250px');
    drag(-500);
    expect(bar.style.width).toBe('140px');
    drag(900);
    expect(bar.style.width).toBe('420px');
  });
});

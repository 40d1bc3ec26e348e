import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act } from 'react';
import type { Root } from 'react-dom/client';
import { mount as mountNode, unmount } from '../tests/render';
import { ControlCanvasPanel, pageFromFile } from './ControlCanvasPanel';
import { addCard, getControls, resetControlsForTest, setPageLocked } from './controlPages';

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
  ])('%s is refused', (text, message) => {
    const got = pageFromFile(text);
    expect(typeof got).toBe('string');
    expect(got).toMatch(message);
  });
  it('takes the first page of the list', () => {
    const got = pageFromFile('{"kind":"velkor-controls","data":[{"name":"A","cards":[]},{"name":"B","cards":[]}]}');
    expect(got).toEqual({ name: 'A', cards: [] });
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
});

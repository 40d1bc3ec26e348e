import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import type { Root } from 'react-dom/client';

const { order, rec } = vi.hoisted(() => {
  const order: string[] = [];
  return {
    order,
    rec: (name: string) => () => {
      order.push(name);
    },
  };
});
// the panels in the dock read these stores; only the start-up calls are recorded
vi.mock('../shell/connection/connectionStore', async (orig) => {
  const real = (await orig()) as typeof import('../shell/connection/connectionStore');
  return { ...real, connectionStore: { ...real.connectionStore, init: rec('connection') } };
});
vi.mock('./TitleBar', () => ({ TitleBar: () => null }));
vi.mock('../shell/connection/Toolbar', () => ({ Toolbar: () => null }));
vi.mock('../shell/connection/StatusBar', () => ({ StatusBar: () => null }));
vi.mock('../shell/console/ConsolePanel', () => ({ ConsolePanel: () => null }));
vi.mock('../views/templates/rulesSync', async (orig) => ({ ...((await orig()) as object), initRules: rec('rules') }));
vi.mock('../views/frames/frameStats', async (orig) => ({ ...((await orig()) as object), initFrameStats: rec('frameStats') }));
vi.mock('../views/hex/HexViewPanel', () => ({ HexViewPanel: () => null, HexCounters: () => null }));
vi.mock('../views/table/TablePanel', () => ({ TablePanel: () => null }));
vi.mock('../views/table/tableStore', () => ({ initTableStore: rec('table') }));
vi.mock('../views/plot/plotStore', async (orig) => ({ ...((await orig()) as object), initPlotStore: rec('plot') }));
vi.mock('../views/attitude/attitudeStore', () => ({ initAttitude: rec('attitude') }));
vi.mock('../views/templates/variables', () => ({ initVariables: rec('variables') }));
vi.mock('../views/frames/frameArchive', async (orig) => ({ ...((await orig()) as object), initFrameArchive: rec('archive') }));
vi.mock('../assistant/widgets/widgetHub', () => ({ startWidgetHub: rec('widgetHub') }));
vi.mock('../assistant/extensions/scriptExtensions', () => ({ startScriptExtensions: rec('scriptExtensions') }));
// the assistant panel stands in with its dock button only
vi.mock('../assistant/chat/AiAssistantPanel', () => ({
  AiAssistantPanel: (p: { onDock?: () => void }) => <button type="button" className="ai-icon-btn" title="停靠为面板" onClick={p.onDock} />,
}));
vi.mock('../assistant/chat/aiChatEngine', async (orig) => {
  const real = (await orig()) as typeof import('../assistant/chat/aiChatEngine');
  return { ...real, aiChatEngine: { ...real.aiChatEngine, init: rec('aiEngine'), setFloatOpen: vi.fn() } };
});

import { App } from './App';
import { ErrorBoundary } from './ErrorBoundary';
import { aiChatEngine } from '../assistant/chat/aiChatEngine';
import { requestApplyPreset, requestOpenPanel } from '../shell/common/shellRequests';
import { getSettings, updateSettings } from '../shell/settings/appSettings';
import { mount as mountNode, unmount } from '../tests/render';
import { ipcMock } from '../tests/ipcMock';
import { isPanelOpen } from '../shell/common/panelPresence';
import { takeBoundaryCatches } from '../tests/boundaryCatches';

globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;

let host: HTMLElement;
let root: Root;

function mount(node: React.ReactNode) {
  ({ host, root } = mountNode(node));
}

afterEach(() => unmount({ host, root }));

describe('App', () => {
  beforeEach(() => {
    localStorage.clear();
    // the templates panel's legend takes frames from the channel
    ipcMock.handle('ipc_subscribe', () => null);
  });

  it('starts the stores once, in order, and answers keys, menus and shell requests', () => {
    mount(<App />);
    expect(order).toEqual([
      'connection',
      'rules',
      'frameStats',
      'table',
      'plot',
      'attitude',
      'variables',
      'archive',
      'aiEngine',
      'widgetHub',
      'scriptExtensions',
    ]);
    expect(document.querySelectorAll('.dv-tab').length).toBeGreaterThan(0);

    // Ctrl+K toggles the floating window, also while typing
    const input = document.createElement('input');
    host.appendChild(input);
    const ctrlK = (key: string) => {
      const e = new KeyboardEvent('keydown', { key, ctrlKey: true, bubbles: true, cancelable: true });
      act(() => {
        input.dispatchEvent(e);
      });
      return e;
    };
    expect(ctrlK('k').defaultPrevented).toBe(true);
    expect(document.querySelector('[data-testid="ai-float"]')).not.toBeNull();
    expect(aiChatEngine.setFloatOpen).toHaveBeenLastCalledWith(true);
    ctrlK('K');
    expect(document.querySelector('[data-testid="ai-float"]')).toBeNull();

    // the page's own menu only on text fields
    const menu = (target: Element) => {
      const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      target.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(menu(input)).toBe(false);
    expect(menu(host)).toBe(true);
    const drop = new Event('drop', { bubbles: true, cancelable: true });
    host.dispatchEvent(drop);
    expect(drop.defaultPrevented).toBe(true);

    act(() => requestApplyPreset('video'));
    expect(getSettings().workspace).toBe('video');
    expect(JSON.parse(localStorage.getItem('vs.layout.v2') ?? 'null')).toBeNull();
    expect([...document.querySelectorAll('.dv-tab')].map((t) => t.textContent)).toContain('图传');

    // titles follow the language
    act(() => updateSettings({ locale: 'en' }));
    expect([...document.querySelectorAll('.dv-tab')].map((t) => t.textContent)).toContain('Video Link');
    act(() => updateSettings({ locale: 'zh' }));

    // a panel this version does not know gets a stand-in, not a crashed window
    act(() => requestOpenPanel('nope'));
    expect(host.textContent).toContain('没有这个面板');
    expect(host.querySelector('.crash-box')).toBeNull();

    // a second mount starts nothing again
    act(() => root.unmount());
    order.length = 0;
    mount(<App />);
    expect(order).toEqual([]);
    updateSettings({ workspace: 'proto' });
  });
});

describe('App and the floating assistant window', () => {
  beforeEach(() => {
    localStorage.clear();
    ipcMock.handle('ipc_subscribe', () => null);
  });

  it('docks by opening the panel "ai" before the engine hears the window closed', () => {
    mount(<App />);
    const seen: [boolean, boolean][] = [];
    vi.mocked(aiChatEngine.setFloatOpen).mockImplementation((open) => void seen.push([open, isPanelOpen('ai')]));
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', ctrlKey: true })));
    const dockBtn = document.querySelector<HTMLElement>('[data-testid="ai-float"] .ai-icon-btn[title^="停靠为面板"]')!;
    act(() => dockBtn.click());
    expect(document.querySelector('[data-testid="ai-float"]')).toBeNull();
    expect(seen).toEqual([
      [true, false],
      [false, true], // the dock panel already holds the conversation: nothing is aborted
    ]);
    vi.mocked(aiChatEngine.setFloatOpen).mockReset();
  });
});

function Boom(): never {
  throw new Error('kaputt');
}

describe('ErrorBoundary', () => {
  beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });

  it('shows a panel crash box with its label and reloads the panel', () => {
    let fail = true;
    function Maybe() {
      if (fail) throw new Error('kaputt');
      return <span data-testid="fine">ok</span>;
    }
    mount(
      <ErrorBoundary label="数据表格">
        <Maybe />
      </ErrorBoundary>,
    );
    const box = host.querySelector('.crash-box')!;
    expect(box.className).toBe('crash-box');
    expect(box.textContent).toContain('「数据表格」崩溃');
    expect(box.textContent).toContain('kaputt');
    expect([...box.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['重载此面板', '重启应用']);
    expect(console.error).toHaveBeenCalledWith('[ErrorBoundary]', '数据表格', expect.any(Error));
    expect(takeBoundaryCatches()).toEqual([new Error('kaputt')]);
    fail = false;
    act(() => (box.querySelector('button') as HTMLButtonElement).click());
    expect(host.querySelector('[data-testid="fine"]')).not.toBeNull();
  });

  it('titles an unlabelled panel "此面板" and the root box with its hint', () => {
    mount(
      <ErrorBoundary>
        <Boom />
      </ErrorBoundary>,
    );
    expect(host.textContent).toContain('「此面板」崩溃');
    expect(takeBoundaryCatches()).toEqual([new Error('kaputt')]);
    unmount({ host, root });
    mount(
      <ErrorBoundary root>
        <Boom />
      </ErrorBoundary>,
    );
    const box = host.querySelector('.crash-box.crash-root')!;
    expect(box.textContent).toContain('界面遇到未捕获错误');
    expect(box.textContent).toContain('串口连接等内核状态不受影响，重启应用后会自动恢复。');
    expect([...box.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['重启应用']);
    expect(console.error).toHaveBeenCalledWith('[ErrorBoundary]', 'app', expect.any(Error));
    expect(takeBoundaryCatches()).toEqual([new Error('kaputt')]);
  });

  it('words both boxes in English when the interface speaks English', () => {
    localStorage.setItem('vs.settings', JSON.stringify({ locale: 'en' }));
    try {
      const boxText = (el: React.ReactElement) => {
        if (host.isConnected) unmount({ host, root });
        mount(el);
        const box = host.querySelector('.crash-box')!;
        const out = [box.querySelector('.crash-title')!.textContent, ...[...box.querySelectorAll('button')].map((b) => b.textContent)];
        const hint = box.querySelector('.crash-hint');
        if (hint) out.push(hint.textContent);
        return out;
      };
      expect(
        boxText(
          <ErrorBoundary label="Data Table">
            <Boom />
          </ErrorBoundary>,
        ),
      ).toEqual(['“Data Table” crashed', 'Reload this panel', 'Restart app']);
      expect(
        boxText(
          <ErrorBoundary>
            <Boom />
          </ErrorBoundary>,
        ),
      ).toEqual(['“This panel” crashed', 'Reload this panel', 'Restart app']);
      expect(
        boxText(
          <ErrorBoundary root>
            <Boom />
          </ErrorBoundary>,
        ),
      ).toEqual([
        'The interface hit an uncaught error',
        'Restart app',
        "Serial connections and the rest of the back end's state are not affected; everything comes back once the app restarts.",
      ]);
      expect(takeBoundaryCatches()).toHaveLength(3);
    } finally {
      localStorage.removeItem('vs.settings');
    }
  });
});

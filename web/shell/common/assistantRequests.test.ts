import { describe, expect, it, vi } from 'vitest';
import {
  AI_INVOKE_EVENT,
  AI_OPEN_SETTINGS_EVENT,
  invokeAiScene,
  onInvokeAiScene,
  onOpenAiSettings,
  onPopAiPanel,
  openAiSettings,
  popAiPanel,
} from './assistantRequests';

describe('assistant window events', () => {
  it('deliver scene requests synchronously and stop after removal', () => {
    const seen: unknown[] = [];
    const off = onInvokeAiScene((r) => seen.push(r));
    invokeAiScene('protocol', { hex: 'AA 55 01' });
    invokeAiScene('analyzeCurve');
    expect(seen).toEqual([
      { scene: 'protocol', payload: { hex: 'AA 55 01' } },
      { scene: 'analyzeCurve', payload: undefined },
    ]);
    off();
    invokeAiScene('qa');
    expect(seen).toHaveLength(2);
  });

  it('ignore an invoke without a detail', () => {
    const h = vi.fn();
    const off = onInvokeAiScene(h);
    window.dispatchEvent(new CustomEvent(AI_INVOKE_EVENT));
    off();
    expect(h).not.toHaveBeenCalled();
  });

  it('hand the settings tab on, undefined when the event has none', () => {
    const tabs: (string | undefined)[] = [];
    const off = onOpenAiSettings((t) => tabs.push(t));
    openAiSettings('ai');
    openAiSettings();
    window.dispatchEvent(new CustomEvent(AI_OPEN_SETTINGS_EVENT, { detail: {} }));
    window.dispatchEvent(new CustomEvent(AI_OPEN_SETTINGS_EVENT, { detail: { tab: 3 } }));
    off();
    expect(tabs).toEqual(['ai', undefined, undefined, undefined]);
  });

  it('call the pop handler without arguments', () => {
    const h = vi.fn();
    const off = onPopAiPanel(h);
    popAiPanel();
    off();
    popAiPanel();
    expect(h).toHaveBeenCalledTimes(1);
    expect(h).toHaveBeenCalledWith();
  });
});

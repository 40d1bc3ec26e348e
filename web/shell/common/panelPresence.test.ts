import { beforeEach, describe, expect, it, vi } from 'vitest';
import { isPanelOpen, isPanelVisible, setPanelPresence, subscribePanelPresence } from './panelPresence';

describe('panel presence', () => {
  beforeEach(() => setPanelPresence([]));

  it('notifies only when the present or visible set changes', () => {
    setPanelPresence([
      { id: 'table', visible: true },
      { id: 'plot2d', visible: false },
    ]);
    const heard = vi.fn();
    const off = subscribePanelPresence(heard);

    // the same sets in another order
    setPanelPresence([
      { id: 'plot2d', visible: false },
      { id: 'table', visible: true },
    ]);
    expect(heard).not.toHaveBeenCalled();

    // hidden while staying present
    setPanelPresence([
      { id: 'plot2d', visible: false },
      { id: 'table', visible: false },
    ]);
    expect(heard).toHaveBeenCalledTimes(1);
    expect(isPanelOpen('table')).toBe(true);
    expect(isPanelVisible('table')).toBe(false);

    setPanelPresence([{ id: 'plot2d', visible: false }]);
    expect(heard).toHaveBeenCalledTimes(2);
    expect(isPanelOpen('table')).toBe(false);

    off();
    setPanelPresence([]);
    expect(heard).toHaveBeenCalledTimes(2);
  });
});

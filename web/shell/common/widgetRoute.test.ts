import { describe, expect, it } from 'vitest';
import { widgetIdFromHash, widgetWindowLabel } from './widgetRoute';

// the window service's label rule: letters, digits, '-', '_', ':', at most 64 characters
const LABEL = /^[A-Za-z0-9_:-]{1,64}$/;

describe('desktop widget windows', () => {
  it('reads the id from the address', () => {
    expect(widgetIdFromHash('#/aiwidget-desktop/a%20b')).toBe('a b');
    expect(widgetIdFromHash('#/aiwidget-desktop/%E0%A4%A')).toBe('%E0%A4%A');
    expect(widgetIdFromHash('#/other')).toBe('');
  });

  it('gives every widget a window label of its own, within the window service rules', () => {
    const ids = [
      // a pack's ids that begin alike, and the store's own
      'nc7-widget-1',
      'nc7-widget-2',
      'nc7-widget-3',
      '7a1e5c3b-0000-4000-8000-00000000a1b2',
      '7a1e5c3b-0000-4000-8000-00000000a1b3',
      // too long for a label, alike but for their last character
      'x'.repeat(63) + 'a',
      'x'.repeat(63) + 'b',
      // ids with characters no label holds, and ones that look like the other form
      'w_1',
      'w 1',
      'w:1',
      '温度',
      '',
      `_${'0'.repeat(28)}`,
    ];
    const labels = ids.map(widgetWindowLabel);
    for (const label of labels) {
      expect(label).toMatch(LABEL);
      expect(label.startsWith('aiwidget-')).toBe(true);
    }
    expect(new Set(labels).size).toBe(ids.length);
    // readable where the id fits
    expect(labels.slice(0, 3)).toEqual(['aiwidget-nc7-widget-1', 'aiwidget-nc7-widget-2', 'aiwidget-nc7-widget-3']);
    expect(widgetWindowLabel('w_1')).toBe(widgetWindowLabel('w_1'));
  });
});

import { beforeEach, describe, expect, it } from 'vitest';
import { getControls, importControlPage, resetControlsForTest } from './controlPages';

beforeEach(() => resetControlsForTest());

describe('importControlPage', () => {
  it.each([
    [{}, { name: '导入控制页', cols: 8, rows: 8 }],
    [{ name: 'x'.repeat(30), cols: '0', rows: 'abc' }, { name: 'x'.repeat(24), cols: 2, rows: 2 }],
    [{ cols: 99.6, rows: 60 }, { cols: 24, rows: 48 }],
    [{ cols: 4.4, rows: 1 }, { cols: 4, rows: 2 }],
  ])('normalises %j', (page, want) => {
    const id = importControlPage(page);
    const got = getControls().pages.find((p) => p.id === id)!;
    expect(got).toMatchObject({ ...want, locked: false });
    expect(getControls().activePageId).toBe(id);
  });

  it('fails without a page', () => {
    expect(() => importControlPage(undefined as never)).toThrow();
  });
});

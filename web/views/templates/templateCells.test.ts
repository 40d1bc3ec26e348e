// Cells of fixed-length templates and where a field may go.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { field } from '../../tests/templateFixtures';
import { endRulesPage, rulesPage, type RulesPage, tpl } from '../../tests/rulesPage';

let cells: RulesPage['cells'];
let factories: RulesPage['factories'];
let history: RulesPage['history'];
let ruleStore: RulesPage['ruleStore'];

beforeEach(async () => {
  ({ cells, factories, history, ruleStore } = await rulesPage());
});

afterEach(endRulesPage);

const templates = () => ruleStore.getTemplates();

describe('cells', () => {
  const cellTemplates = () => [
    tpl('t', 'T', { fields: [field('v', 4, { name: '速度', type: 'uint16' })] }),
    tpl('footer', 'F', { boundary: { mode: 'footer', headerBytes: [], footerBytes: [10] } }),
    tpl('short', 'S', { boundary: { mode: 'fixedLength', headerBytes: [0xaa], fixedLength: 2 } }),
  ];

  it.each([
    { op: 'insertCell', tpl: 'ghost', at: 3, want: '模板不存在' },
    { op: 'insertCell', tpl: 'footer', at: 3, want: '仅「固定长度」模式支持插入格' },
    { op: 'insertCell', tpl: 't', at: 0, want: '不能插入到帧头内部' },
    { op: 'insertCell', tpl: 't', at: 12, want: '插入位置超出帧长' },
    { op: 'insertCell', tpl: 't', at: 5, want: '位置被字段「速度」占用，请先取消该字段' },
    { op: 'deleteCell', tpl: 'ghost', at: 3, want: '模板不存在' },
    { op: 'deleteCell', tpl: 'footer', at: 3, want: '仅「固定长度」模式支持删除格' },
    { op: 'deleteCell', tpl: 't', at: 0, want: '不能删除帧头字节（请用帧头编辑）' },
    { op: 'deleteCell', tpl: 't', at: 12, want: '位置超出帧长' },
    { op: 'deleteCell', tpl: 'short', at: 1, want: '删除后帧长不能小于帧头 + 1 字节' },
    { op: 'deleteCell', tpl: 't', at: 4, want: '位置被字段「速度」占用，请先取消该字段' },
  ] as const)('$op on $tpl at $at is refused: $want', ({ op, tpl: id, at, want }) => {
    factories.addTemplates(cellTemplates());
    const depth = history.getRulesHistory().undoStack.length;
    const rules = ruleStore.getRules();
    expect(cells[op](id, at)).toBe(want);
    expect(ruleStore.getRules()).toBe(rules);
    expect(history.getRulesHistory().undoStack).toHaveLength(depth);
  });

  it('English texts where a pair exists', () => {
    localStorage.setItem('vs.settings', JSON.stringify({ locale: 'en' }));
    factories.addTemplates(cellTemplates());
    expect(cells.insertCell('t', 5)).toBe('Position is occupied by field "速度" — undefine it first');
    expect(cells.insertCell('ghost', 5)).toBe('Template not found');
    expect(cells.deleteCell('ghost', 5)).toBe('模板不存在');
  });

  it('inserting before a field moves it; deleting behind it pulls later fields forward', () => {
    factories.addTemplates(cellTemplates());
    expect(cells.insertCell('t', 4)).toBeNull();
    let t = templates()[0];
    expect(t.boundary.fixedLength).toBe(13);
    expect(t.fields[0].offset).toBe(5);
    expect(cells.deleteCell('t', 2)).toBeNull();
    t = templates()[0];
    expect(t.boundary).toMatchObject({ fixedLength: 12, maxLength: 64 });
    expect(t.fields[0].offset).toBe(4);
  });
});

describe('checkFieldPlacement', () => {
  it.each([
    { what: 'past a fixed frame', t: tpl('t'), args: [10, 4], want: { overFrame: '字段将延伸到 14 B，超出帧长 12 B' } },
    {
      what: 'inside a length-field frame without maximum',
      t: tpl('t', 'T', { boundary: { mode: 'lengthField', headerBytes: [] } }),
      args: [12, 4],
      want: {},
    },
    {
      what: 'into the next field',
      t: tpl('t', 'T', { fields: [field('a', 0), field('b', 8, { name: 'B' }), field('c', 6, { name: 'C' })] }),
      args: [4, 4],
      want: { overlapName: 'C', overlapBytes: 2 },
    },
    { what: 'for an unknown template', t: tpl('other'), args: [10, 40], want: {} },
  ])('$what', ({ t, args, want }) => {
    factories.addTemplates([t]);
    expect(cells.checkFieldPlacement('t', 'self', args[0], args[1])).toEqual(want);
  });
});

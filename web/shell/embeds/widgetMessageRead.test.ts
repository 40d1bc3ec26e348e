import { describe, expect, it } from 'vitest';
import { readFrameMessage, readHubMessage } from './widgetMessageRead';
import { AIW, BROADCAST_MAX_CHARS } from './widgetMessages';

describe('what a frame posts, read at the edge', () => {
  it.each([
    // each message and its fields turned into their kinds
    [{ type: AIW.ready, extra: 1 }, { type: AIW.ready }],
    [
      { type: AIW.resize, height: '12.6' },
      { type: AIW.resize, height: 13 },
    ],
    [
      { type: AIW.send, reqId: 7, mode: 'HEX', text: 4142 },
      { type: AIW.send, reqId: '7', mode: 'ascii', text: '4142' },
    ],
    [
      { type: AIW.send, mode: 'hex' },
      { type: AIW.send, reqId: '', mode: 'hex', text: '' },
    ],
    [
      { type: AIW.ask, reqId: 'q1', text: 'x'.repeat(5000) },
      { type: AIW.ask, reqId: 'q1', text: 'x'.repeat(4000) },
    ],
    [
      { type: AIW.app, reqId: 'q2', action: { kind: 'toast', args: { msg: 'm' } } },
      { type: AIW.app, reqId: 'q2', action: { kind: 'toast', args: { msg: 'm' } } },
    ],
    // arguments that are no object: the action itself
    [
      { type: AIW.app, action: { kind: 'toast', msg: 'm', args: 5 } },
      { type: AIW.app, reqId: '', action: { kind: 'toast', args: { kind: 'toast', msg: 'm', args: 5 } } },
    ],
    [
      { type: AIW.app, action: 'toast' },
      { type: AIW.app, reqId: '', action: { kind: '', args: {} } },
    ],
    [
      { type: AIW.menuDef, menus: [], def: '' },
      { type: AIW.menuDef, menus: {}, off: false, def: 'default' },
    ],
    [
      { type: AIW.x2w, topic: 3 },
      { type: AIW.x2w, topic: '3', data: null },
    ],
    [
      { type: AIW.cursor, on: true },
      { type: AIW.cursor, on: true },
    ],
    [{ type: AIW.getSnap }, { type: AIW.getSnap }],
  ])('%j', (posted, read) => {
    expect(readFrameMessage(posted)).toEqual(read);
  });

  it.each([
    [
      { action: 'menu', menu: 5, x: '3', y: 4 },
      { action: 'menu', menu: '5', x: null, y: 4 },
    ],
    [
      { action: 'move', x: 1, y: Number.NaN },
      { action: 'move', x: 1, y: null },
    ],
    [
      { action: 'moveBy', dx: '3', dy: 'x' },
      { action: 'moveBy', dx: 3, dy: 0 },
    ],
    [
      { action: 'dragDelta', dx: null, dy: 2 },
      { action: 'dragDelta', dx: 0, dy: 2 },
    ],
    [
      { action: 'size', w: '300', h: 200 },
      { action: 'size', w: null, h: 200 },
    ],
    [
      { action: 'alwaysOnTop', on: 0 },
      { action: 'alwaysOnTop', on: true },
    ],
    [
      { action: 'ignoreCursorEvents', on: false },
      { action: 'ignoreCursorEvents', on: false },
    ],
    [
      { action: 'get', reqId: 'q3' },
      { action: 'get', reqId: 'q3' },
    ],
    // an action no host knows, or none: refused by the host
    [
      { action: 'explode', reqId: 'q4' },
      { action: '', reqId: 'q4' },
    ],
    [{}, { action: '' }],
  ])('window action %j', (posted, read) => {
    expect(readFrameMessage({ type: AIW.win, ...posted })).toEqual({ type: AIW.win, reqId: '', ...read });
  });

  it.each([
    ['no object', AIW.ready],
    ['null', null],
    ['a list', [AIW.ready]],
    ['a type that is no text', { type: 5 }],
    ['an unknown type', { type: 'aiw:hover', on: true }],
    ['a name of the object prototype', { type: 'constructor' }],
    ['a height out of range', { type: AIW.resize, height: 2001 }],
    ['a height that is no number', { type: AIW.resize, height: 'tall' }],
    ['a broadcast over the limit', { type: AIW.x2w, data: 'x'.repeat(BROADCAST_MAX_CHARS) }],
    ['a broadcast that makes no JSON', { type: AIW.x2w, data: 10n }],
    ['a cursor feed not asked for', { type: AIW.cursor, on: 'yes' }],
  ])('drops %s', (_, posted) => {
    expect(readFrameMessage(posted)).toBeNull();
  });

  it('reads data that holds itself without end', () => {
    const cyclic: Record<string, unknown> = { label: 'loop' };
    cyclic.children = [cyclic];
    expect(readFrameMessage({ type: AIW.x2w, data: cyclic })).toBeNull();
    const menu = readFrameMessage({ type: AIW.menuDef, menus: { default: { items: [cyclic] } } });
    expect(menu?.type === AIW.menuDef && menu.menus.default.items[0].label).toBe('loop');
  });
});

describe('what the hub channel carries, read at the edge', () => {
  it.each([
    [
      { type: AIW.snap, snap: { status: 'connected' } },
      { type: AIW.snap, snap: { status: 'connected' } },
    ],
    [
      { type: AIW.theme, vars: { '--bg': '#000', n: 1 }, theme: 7 },
      { type: AIW.theme, vars: { '--bg': '#000' }, theme: '' },
    ],
    [
      { type: AIW.sendReq, reqId: 'r', mode: 'HEX', text: null },
      { type: AIW.sendReq, reqId: 'r', mode: 'ascii', text: '' },
    ],
    [
      { type: AIW.askReq, reqId: 'r', text: 'y'.repeat(4001) },
      { type: AIW.askReq, reqId: 'r', text: 'y'.repeat(4000) },
    ],
    [
      { type: AIW.appReq, reqId: 'r', kind: 'listWidgets', args: [1] },
      { type: AIW.appReq, reqId: 'r', kind: 'listWidgets', args: {} },
    ],
    [
      { type: AIW.sendRes, reqId: 'r', ok: 'yes', err: 5 },
      { type: AIW.sendRes, reqId: 'r', ok: false, err: undefined },
    ],
    [
      { type: AIW.x2w, from: 'w1', topic: 't' },
      { type: AIW.x2w, from: 'w1', topic: 't', data: null },
    ],
  ])('%j', (posted, read) => {
    expect(readHubMessage(posted)).toEqual(read);
  });

  it.each([[{ type: AIW.snap }], [{ type: AIW.ready }], [{ type: 'aiw:other' }], ['x'], [undefined]])('drops %j', (posted) => {
    expect(readHubMessage(posted)).toBeNull();
  });
});

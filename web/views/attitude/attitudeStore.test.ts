import { beforeEach, describe, expect, it, vi } from 'vitest';
import { Euler, Quaternion, Vector3 } from 'three';
import { acceptChannel, frameBatch, frameRow, numField, pushFrameBatch, settleChannel } from '../../tests/frameBatches';
import { eulerToQuat, EULER_ORDERS, normalizeQuat, smoothingFraction, type EulerOrder } from './attitudeMath';

type AS = typeof import('./attitudeStore');
type PP = typeof import('../../shell/common/panelPresence');
let as: AS;
let pp: PP;

async function load(stored?: string) {
  vi.resetModules();
  localStorage.clear();
  if (stored !== undefined) localStorage.setItem('vs.attitude', stored);
  acceptChannel();
  pp = await import('../../shell/common/panelPresence');
  as = await import('./attitudeStore');
  as.initAttitude();
  await settleChannel();
}

beforeEach(() => load());
const stored = () => JSON.parse(localStorage.getItem('vs.attitude') ?? 'null');
const b = (tplId: string, fieldId: string) => ({ tplId, fieldId });

describe('stored attitude config', () => {
  it.each([
    ['absent', undefined, {}],
    ['a list', '[1]', {}],
    [
      'the older bare field id joins templateId',
      JSON.stringify({ templateId: 't1', roll: 'f_roll', yaw: '' }),
      { templateId: 't1', roll: b('t1', 'f_roll') },
    ],
    ['a bare id without templateId is dropped', JSON.stringify({ roll: 'f_roll' }), {}],
    [
      'object bindings across templates stay',
      JSON.stringify({ roll: b('a', 'r'), qz: b('b', 'z'), pitch: { tplId: '', fieldId: 'p' } }),
      { roll: b('a', 'r'), qz: b('b', 'z') },
    ],
    ['an unknown mode acts as quaternion', JSON.stringify({ mode: 'matrix' }), { mode: 'quaternion' }],
    ['order and flags are checked', JSON.stringify({ order: 'XYZ', invertY: true, invertZ: 'yes' }), { order: 'XYZ', invertY: true }],
    ['a bad order keeps ZYX', JSON.stringify({ order: 'ZZZ', templateId: 5 }), {}],
  ])('%s', async (_name, text, expected) => {
    await load(text);
    const cfg = as.getAttitudeState().config;
    expect(cfg).toEqual({ ...as.DEFAULT_ATTITUDE_CONFIG, ...expected });
    if (text !== undefined) expect(stored()).toEqual(cfg);
  });

  it('an unparsable value is removed and the defaults are used', async () => {
    await load('{oops');
    expect(as.getAttitudeState().config).toEqual(as.DEFAULT_ATTITUDE_CONFIG);
    expect(localStorage.getItem('vs.attitude')).toBeNull();
  });

  it('an update merges, writes the whole config and notifies; the other mode keeps its bindings', () => {
    let heard = 0;
    as.subscribeAttitude(() => heard++);
    as.updateAttitudeConfig({ qw: b('t', 'w') });
    as.updateAttitudeConfig({ mode: 'quaternion' });
    as.updateAttitudeConfig({ mode: 'euler', roll: b('t', 'r') });
    expect(heard).toBe(3);
    expect(as.getAttitudeState().config).toMatchObject({ mode: 'euler', qw: b('t', 'w'), roll: b('t', 'r') });
    expect(stored()).toEqual(as.getAttitudeState().config);
  });
});

describe('binding by field names', () => {
  const f = (id: string, name: string, type = 'int16') => ({ id, name, type });
  it.each([
    ['Chinese Euler names', [f('a', '横滚 ROL'), f('b', '俯仰 PIT'), f('c', '航向 YAW')], { roll: 'a', pitch: 'b', yaw: 'c' }],
    ['quaternion components', [f('w', 'Q0'), f('x', 'Q1'), f('y', 'Q2'), f('z', 'Q3')], { qw: 'w', qx: 'x', qy: 'y', qz: 'z' }],
    ['the first match in field order wins', [f('r', 'yaw_rate'), f('y', 'yaw'), f('h', 'Heading')], { yaw: 'r' }],
    ['nothing matches', [f('a', 'temp'), f('b', 'alt')], {}],
  ])('%s', (_name, fields, expected) => {
    const got = as.autoBindAttitude('T', fields);
    const want = Object.fromEntries(
      as.ATTITUDE_BINDING_KEYS.map((k) => [k, k in expected ? b('T', (expected as Record<string, string>)[k]) : null]),
    );
    expect(got).toEqual(want);
  });

  it('text fields are not bindable', () => {
    const fields = [f('t', 'roll', 'ascii'), f('c', 'pitch', 'csv'), f('n', 'yaw', 'bits')];
    expect(as.bindableFields(fields).map((x) => x.id)).toEqual(['n']);
    expect(as.autoBindAttitude('T', as.bindableFields(fields)).roll).toBeNull();
  });
});

describe('live attitude', () => {
  const row = (tplId: string, tsMs: number, fields: Record<string, number>, valid = true) =>
    frameRow({ tplId, tsMs, valid, fields: Object.entries(fields).map(([id, v]) => numField(id, v)) });

  it('is fed in place only while the panel exists, from the active bindings of any template', async () => {
    const live = as.liveAttitude;
    as.updateAttitudeConfig({ roll: b('A', 'r'), yaw: b('B', 'y'), qx: b('A', 'x') });
    pushFrameBatch(frameBatch([row('A', 5, { r: 10, x: 0.5 })]));
    await settleChannel();
    expect(live.has).toBe(false);

    pp.setPanelPresence([{ id: 'view3d', visible: false }]);
    pushFrameBatch(
      frameBatch([row('A', 7, { r: 12.5, x: 0.5 }), row('B', 8, { y: -30 }), row('A', 9, { r: 99 }, false), row('C', 10, { r: 1 })]),
    );
    await settleChannel();
    expect(as.liveAttitude).toBe(live);
    expect(live).toMatchObject({ roll: 12.5, yaw: -30, qx: 0, ts: 8, has: true });

    // a row of a bound template counts even when it lacks the field
    pushFrameBatch(frameBatch([row('B', 11, { other: 1 })]));
    await settleChannel();
    expect(live).toMatchObject({ yaw: -30, ts: 11 });

    as.updateAttitudeConfig({ mode: 'quaternion' });
    pushFrameBatch(frameBatch([row('A', 12, { r: 1, x: 0.25 })]));
    await settleChannel();
    expect(live).toMatchObject({ roll: 12.5, qx: 0.25, ts: 12 });
  });
});

describe('orientation maths', () => {
  const base = { roll: 0, pitch: 0, yaw: 0, order: 'ZYX' as EulerOrder, invertX: false, invertY: false, invertZ: false };
  const close = (q: { w: number; x: number; y: number; z: number }, w: number, x: number, y: number, z: number) => {
    for (const [g, e] of [
      [q.w, w],
      [q.x, x],
      [q.y, y],
      [q.z, z],
    ])
      expect(g).toBeCloseTo(e, 9);
  };

  it('ZYX yaw 90 turns about Z: the nose (+X) goes up to +Y', () => {
    const q = eulerToQuat({ ...base, yaw: 90 });
    close(q, Math.SQRT1_2, 0, 0, Math.SQRT1_2);
    const nose = new Vector3(1, 0, 0).applyQuaternion(new Quaternion(q.x, q.y, q.z, q.w));
    expect(nose.x).toBeCloseTo(0, 9);
    expect(nose.y).toBeCloseTo(1, 9);
    expect(nose.z).toBeCloseTo(0, 9);
  });

  it('ZYX by hand: Rz(yaw)·Ry(pitch)·Rx(roll)', () => {
    // Ry(90)·Rx(90) = (c,0,c,0)·(c,c,0,0) with c = √½: w = ½, x = ½, y = ½, z = −½
    const q = eulerToQuat({ ...base, roll: 90, pitch: 90 });
    close(q, 0.5, 0.5, 0.5, -0.5);
    const inv = eulerToQuat({ ...base, roll: 90, pitch: 90, invertX: true });
    close(inv, 0.5, -0.5, 0.5, 0.5);
  });

  it.each(EULER_ORDERS.map((o) => [o]))('%s matches three.js', (order) => {
    const e = { ...base, roll: 23, pitch: -41, yaw: 137, order: order as EulerOrder };
    const q = eulerToQuat(e);
    const t = new Quaternion().setFromEuler(new Euler((23 * Math.PI) / 180, (-41 * Math.PI) / 180, (137 * Math.PI) / 180, order));
    close(q, t.w, t.x, t.y, t.z);
  });

  it('quaternions are normalised; zero length gives the identity', () => {
    close(normalizeQuat({ w: 0, x: 0, y: 0, z: 0 }), 1, 0, 0, 0);
    close(normalizeQuat({ w: 2, x: 0, y: 0, z: 0 }), 1, 0, 0, 0);
    close(normalizeQuat({ w: 1, x: 1, y: 1, z: 1 }), 0.5, 0.5, 0.5, 0.5);
  });

  it('smoothing closes 1 − e^(−14·dt) with dt capped at 0.1 s', () => {
    expect(smoothingFraction(1 / 30)).toBeCloseTo(0.3729, 4);
    expect(smoothingFraction(5)).toBeCloseTo(1 - Math.exp(-1.4), 12);
    expect(smoothingFraction(-1)).toBe(0);
  });
});

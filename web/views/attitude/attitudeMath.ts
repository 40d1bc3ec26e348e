// The attitude view's orientation maths, free of three.js so it can be checked
// on its own: Euler angles to a quaternion in the rotation order the user picks
// (the same product rule as three.js), quaternion normalising and the
// frame-rate independent smoothing fraction.

export const EULER_ORDERS = ['XYZ', 'XZY', 'YXZ', 'YZX', 'ZXY', 'ZYX'] as const;
export type EulerOrder = (typeof EULER_ORDERS)[number];

export interface Quat {
  w: number;
  x: number;
  y: number;
  z: number;
}

const DEG = Math.PI / 180;
export const SMOOTHING_RATE = 14;
export const SMOOTHING_DT_MAX = 0.1;

function mul(a: Quat, b: Quat): Quat {
  return {
    w: a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
    x: a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
    y: a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
    z: a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
  };
}

function axisTurn(axis: 'X' | 'Y' | 'Z', rad: number): Quat {
  const s = Math.sin(rad / 2);
  return { w: Math.cos(rad / 2), x: axis === 'X' ? s : 0, y: axis === 'Y' ? s : 0, z: axis === 'Z' ? s : 0 };
}

export interface EulerInput {
  roll: number;
  pitch: number;
  yaw: number;
  order: EulerOrder;
  invertX: boolean;
  invertY: boolean;
  invertZ: boolean;
}

/** Roll about X, pitch about Y, yaw about Z (degrees), multiplied left to right in `order`. */
export function eulerToQuat(e: EulerInput): Quat {
  const rad = {
    X: (e.invertX ? -e.roll : e.roll) * DEG,
    Y: (e.invertY ? -e.pitch : e.pitch) * DEG,
    Z: (e.invertZ ? -e.yaw : e.yaw) * DEG,
  };
  const order = (EULER_ORDERS as readonly string[]).includes(e.order) ? e.order : 'ZYX';
  let q: Quat = { w: 1, x: 0, y: 0, z: 0 };
  for (const axis of order as string) {
    const a = axis as 'X' | 'Y' | 'Z';
    q = mul(q, axisTurn(a, rad[a]));
  }
  return q;
}

/** The unit quaternion of (w, x, y, z); a zero or non-finite length gives the identity. */
export function normalizeQuat(q: Quat): Quat {
  const len = Math.hypot(q.w, q.x, q.y, q.z);
  if (!Number.isFinite(len) || len === 0) return { w: 1, x: 0, y: 0, z: 0 };
  return { w: q.w / len, x: q.x / len, y: q.y / len, z: q.z / len };
}

/** The share of the remaining angle one drawn frame closes, dt in seconds (capped). */
export function smoothingFraction(dtSeconds: number): number {
  const dt = Math.min(Math.max(dtSeconds, 0), SMOOTHING_DT_MAX);
  return 1 - Math.exp(-SMOOTHING_RATE * dt);
}

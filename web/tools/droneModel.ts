// The detailed quadcopter of the attitude view, made at build time: three.js
// geometry (body, four arms, motors, two-blade propellers, landing gear and a
// marked nose along +X) written as one glTF 2.0 binary by three's exporter.
// The build places it among the front end's files at DRONE_MODEL_PATH.
import * as THREE from 'three';
import { GLTFExporter } from 'three/examples/jsm/exporters/GLTFExporter.js';
import type { Plugin } from 'vite';

export const DRONE_MODEL_PATH = 'models/CesiumDrone.glb';

const ARM_REACH = 0.62; // rotor centre distance from the middle, on the diagonals
const PROP_RADIUS = 0.34;

function mat(color: string, metalness: number, roughness: number, extra: THREE.MeshStandardMaterialParameters = {}) {
  return new THREE.MeshStandardMaterial({ color, metalness, roughness, ...extra });
}

const M = {
  shell: mat('#E8EBEF', 0.1, 0.45),
  carbon: mat('#23272E', 0.4, 0.55),
  motor: mat('#8C949F', 0.85, 0.3),
  bell: mat('#C9A227', 0.8, 0.3),
  prop: mat('#2F343C', 0.1, 0.6),
  nose: mat('#FF7A1A', 0.2, 0.4),
  lens: mat('#0C0F14', 0.6, 0.15),
  glass: mat('#3A6EA5', 0.3, 0.1, { transparent: true, opacity: 0.7 }),
  ledFront: mat('#33D17A', 0, 0.5, { emissive: '#33D17A', emissiveIntensity: 1 }),
  ledRear: mat('#E5534B', 0, 0.5, { emissive: '#E5534B', emissiveIntensity: 1 }),
  rubber: mat('#15181D', 0, 0.9),
};

function mesh(name: string, geo: THREE.BufferGeometry, material: THREE.Material, x = 0, y = 0, z = 0): THREE.Mesh {
  const m = new THREE.Mesh(geo, material);
  m.name = name;
  m.position.set(x, y, z);
  return m;
}

/** A cylinder from a to b (three's cylinders stand along Y). */
function rod(name: string, r0: number, r1: number, a: THREE.Vector3, b: THREE.Vector3, material: THREE.Material, seg = 12): THREE.Mesh {
  const dir = b.clone().sub(a);
  const m = mesh(name, new THREE.CylinderGeometry(r1, r0, dir.length(), seg), material);
  m.position.copy(a).add(b).multiplyScalar(0.5);
  m.quaternion.setFromUnitVectors(new THREE.Vector3(0, 1, 0), dir.normalize());
  return m;
}

function body(): THREE.Group {
  const g = new THREE.Group();
  g.name = 'body';
  // a rounded hull, longer along the nose axis
  const hull = mesh('hull', new THREE.SphereGeometry(0.3, 40, 24), M.shell);
  hull.scale.set(1.25, 0.42, 0.8);
  g.add(hull);
  const belly = mesh('belly', new THREE.CylinderGeometry(0.2, 0.24, 0.08, 32), M.carbon, 0, -0.1, 0);
  belly.scale.set(1.3, 1, 0.85);
  g.add(belly);
  g.add(mesh('battery', new THREE.BoxGeometry(0.3, 0.07, 0.14), M.carbon, -0.05, 0.14, 0));
  g.add(mesh('gps-mast', new THREE.CylinderGeometry(0.008, 0.008, 0.12, 8), M.motor, -0.2, 0.19, 0));
  g.add(mesh('gps-puck', new THREE.CylinderGeometry(0.045, 0.045, 0.02, 24), M.shell, -0.2, 0.255, 0));
  return g;
}

function nose(): THREE.Group {
  const g = new THREE.Group();
  g.name = 'nose';
  const cap = mesh('nose-cap', new THREE.SphereGeometry(0.1, 24, 16, 0, Math.PI * 2, 0, Math.PI / 2), M.nose, 0.33, 0.02, 0);
  cap.rotation.z = -Math.PI / 2; // the dome faces +X
  cap.scale.set(0.6, 1, 1.2);
  g.add(cap);
  g.add(mesh('nose-stripe', new THREE.BoxGeometry(0.22, 0.012, 0.05), M.nose, 0.2, 0.127, 0));
  // camera gimbal under the nose, the lens looking along +X
  g.add(mesh('gimbal-mount', new THREE.BoxGeometry(0.05, 0.05, 0.05), M.carbon, 0.3, -0.12, 0));
  g.add(mesh('gimbal', new THREE.SphereGeometry(0.06, 24, 16), M.carbon, 0.32, -0.17, 0));
  const lens = mesh('lens', new THREE.CylinderGeometry(0.032, 0.032, 0.03, 20), M.lens, 0.38, -0.17, 0);
  lens.rotation.z = Math.PI / 2;
  g.add(lens);
  const glass = mesh('lens-glass', new THREE.CircleGeometry(0.024, 20), M.glass, 0.396, -0.17, 0);
  glass.rotation.y = Math.PI / 2;
  g.add(glass);
  return g;
}

function blade(sign: number): THREE.BufferGeometry {
  // a tapered blade outline from the hub outwards, extruded thinly
  const s = new THREE.Shape();
  s.moveTo(0.02, -0.012);
  s.bezierCurveTo(0.12, -0.03, 0.26, -0.026, PROP_RADIUS, -0.008);
  s.lineTo(PROP_RADIUS, 0.006);
  s.bezierCurveTo(0.26, 0.018, 0.12, 0.024, 0.02, 0.012);
  s.closePath();
  const geo = new THREE.ExtrudeGeometry(s, { depth: 0.006, bevelEnabled: false, curveSegments: 10 });
  geo.rotateX(Math.PI / 2); // lay the blade flat
  if (sign < 0) geo.rotateY(Math.PI);
  return geo;
}

function rotorArm(index: number, sx: number, sz: number): THREE.Group {
  const g = new THREE.Group();
  g.name = `arm-${index}`;
  const d = ARM_REACH / Math.SQRT2;
  const tip = new THREE.Vector3(sx * d, 0, sz * d);
  g.add(rod(`arm-${index}-tube`, 0.028, 0.02, new THREE.Vector3(sx * 0.14, 0, sz * 0.1), tip, M.carbon));
  g.add(mesh(`motor-${index}-mount`, new THREE.CylinderGeometry(0.05, 0.05, 0.02, 24), M.carbon, tip.x, 0.01, tip.z));
  g.add(mesh(`motor-${index}`, new THREE.CylinderGeometry(0.045, 0.045, 0.05, 24), M.motor, tip.x, 0.045, tip.z));
  g.add(mesh(`motor-${index}-bell`, new THREE.CylinderGeometry(0.042, 0.047, 0.025, 24), M.bell, tip.x, 0.082, tip.z));
  const prop = new THREE.Group();
  prop.name = `propeller-${index}`;
  prop.position.set(tip.x, 0.1, tip.z);
  prop.rotation.y = index * 0.7;
  prop.add(mesh(`propeller-${index}-hub`, new THREE.CylinderGeometry(0.018, 0.022, 0.02, 16), M.motor));
  for (const sign of [1, -1]) {
    const b = mesh(`propeller-${index}-blade`, blade(sign), M.prop);
    b.rotation.x = sign * 0.12; // blade pitch
    prop.add(b);
  }
  g.add(prop);
  // status light under the motor: green at the front, red at the back
  g.add(mesh(`led-${index}`, new THREE.SphereGeometry(0.012, 12, 8), sx > 0 ? M.ledFront : M.ledRear, tip.x, -0.02, tip.z));
  return g;
}

function landingGear(): THREE.Group {
  const g = new THREE.Group();
  g.name = 'landing-gear';
  for (const sz of [1, -1]) {
    const y = -0.32;
    const z = sz * 0.2;
    g.add(rod(`skid-${sz > 0 ? 'left' : 'right'}`, 0.012, 0.012, new THREE.Vector3(-0.26, y, z), new THREE.Vector3(0.26, y, z), M.carbon));
    for (const sx of [1, -1]) {
      g.add(rod('strut', 0.011, 0.011, new THREE.Vector3(sx * 0.14, -0.1, sz * 0.09), new THREE.Vector3(sx * 0.16, y, z), M.carbon));
      g.add(mesh('foot', new THREE.SphereGeometry(0.018, 12, 8), M.rubber, sx * 0.26, y, z));
    }
  }
  return g;
}

/** The whole quadcopter, nose along +X, Y up. */
export function buildDetailedDrone(): THREE.Group {
  const root = new THREE.Group();
  root.name = 'quadcopter';
  root.add(body(), nose(), landingGear());
  const corners: [number, number][] = [
    [1, 1],
    [1, -1],
    [-1, -1],
    [-1, 1],
  ];
  corners.forEach(([sx, sz], i) => root.add(rotorArm(i, sx, sz)));
  return root;
}

/** Node has no FileReader; the exporter needs only readAsArrayBuffer with onloadend. */
function ensureFileReader(): void {
  const g = globalThis as { FileReader?: unknown };
  if (g.FileReader) return;
  g.FileReader = class {
    result: ArrayBuffer | null = null;
    onloadend: (() => void) | null = null;
    readAsArrayBuffer(blob: Blob) {
      void blob.arrayBuffer().then((b) => {
        this.result = b;
        this.onloadend?.();
      });
    }
  };
}

export async function exportDroneGlb(): Promise<ArrayBuffer> {
  ensureFileReader();
  const scene = new THREE.Scene();
  scene.add(buildDetailedDrone());
  const out = await new GLTFExporter().parseAsync(scene, { binary: true });
  if (!(out instanceof ArrayBuffer)) throw new Error('the exporter did not give a binary');
  return out;
}

/** Adds the model to the build output and serves it from the dev server. */
export function droneModelPlugin(): Plugin {
  let glb: Promise<ArrayBuffer> | null = null;
  const bytes = () => (glb ??= exportDroneGlb());
  return {
    name: 'velkor-drone-model',
    async generateBundle() {
      this.emitFile({ type: 'asset', fileName: DRONE_MODEL_PATH, source: new Uint8Array(await bytes()) });
    },
    configureServer(server) {
      server.middlewares.use(`/${DRONE_MODEL_PATH}`, (_req, res) => {
        void bytes().then((b) => {
          res.setHeader('Content-Type', 'model/gltf-binary');
          res.end(Buffer.from(b));
        });
      });
    },
  };
}

// The attitude view's three.js scene: renderer, camera with orbit controls,
// lights, grid and axes, and the built-in models. three.js is passed in by the
// caller, which loads it lazily; nothing here imports it at run time.
import type * as ThreeNs from 'three';
import type { OrbitControls as OrbitControlsT } from 'three/examples/jsm/controls/OrbitControls.js';

type Three = typeof ThreeNs;

export const BUILTIN_MODELS = ['uav', 'cube'] as const;
export type BuiltinModel = (typeof BUILTIN_MODELS)[number];
export const CAMERA_HOME: readonly [number, number, number] = [3.2, 2.3, 3.6];
const ROTOR_SPEED = 16;

export interface SceneColors {
  bg: string;
  grid: string;
  accent: string;
}

export function sceneColors(root: HTMLElement = document.documentElement): SceneColors {
  const css = getComputedStyle(root);
  const v = (name: string, fallback: string) => css.getPropertyValue(name).trim() || fallback;
  return { bg: v('--bg-inset', '#0b0d10'), grid: v('--border', '#262b33'), accent: v('--accent', '#4e9cef') };
}

export interface AttitudeScene {
  renderer: ThreeNs.WebGLRenderer;
  scene: ThreeNs.Scene;
  camera: ThreeNs.PerspectiveCamera;
  controls: OrbitControlsT;
  /** the group that receives the orientation */
  model: ThreeNs.Group;
  /** turns the rotors by dt seconds */
  spin(dt: number): void;
  resize(width: number, height: number): void;
  resetView(): void;
  dispose(): void;
}

/** A flat arrow on top of a model pointing to +X: it shows where the nose is. */
export function addHeadingArrow(T: Three, parent: ThreeNs.Object3D, top: number, size: number): void {
  const u = 0.34 * size;
  const pts: [number, number][] = [
    [-0.62, -0.2],
    [0.1, -0.2],
    [0.1, -0.42],
    [0.62, 0],
    [0.1, 0.42],
    [0.1, 0.2],
    [-0.62, 0.2],
  ];
  const shape = new T.Shape(pts.map(([x, y]) => new T.Vector2(x * u, y * u)));
  const mat = new T.MeshBasicMaterial({
    color: '#FFD43B',
    transparent: true,
    opacity: 0.95,
    side: T.DoubleSide,
    polygonOffset: true,
    polygonOffsetFactor: -2,
    polygonOffsetUnits: -2,
  });
  const mesh = new T.Mesh(new T.ShapeGeometry(shape), mat);
  // the shape lies in XY; laid flat its y becomes −z, so the arrow still points to +X
  mesh.rotation.x = -Math.PI / 2;
  mesh.position.y = top + 0.012 * size;
  parent.add(mesh);
}

function box(T: Three, w: number, h: number, d: number, mat: ThreeNs.Material, x = 0, y = 0, z = 0): ThreeNs.Mesh {
  const m = new T.Mesh(new T.BoxGeometry(w, h, d), mat);
  m.position.set(x, y, z);
  return m;
}

function buildUav(T: Three, accent: string, rotors: { mesh: ThreeNs.Object3D; dir: number }[]): ThreeNs.Group {
  const g = new T.Group();
  const frame = new T.MeshStandardMaterial({ color: '#47505F', metalness: 0.3, roughness: 0.6 });
  const deck = new T.MeshStandardMaterial({ color: '#5C6678', metalness: 0.2, roughness: 0.6 });
  const metal = new T.MeshStandardMaterial({ color: '#9AA3B1', metalness: 0.7, roughness: 0.35 });
  const acc = new T.MeshStandardMaterial({ color: accent, metalness: 0.2, roughness: 0.5 });
  const canopyMat = new T.MeshStandardMaterial({ color: accent, transparent: true, opacity: 0.45, roughness: 0.2 });
  const lensMat = new T.MeshStandardMaterial({ color: '#11151B', metalness: 0.5, roughness: 0.2 });
  const rear = new T.MeshStandardMaterial({ color: '#E5534B', emissive: '#E5534B', emissiveIntensity: 0.8 });

  g.add(box(T, 1, 0.14, 0.78, frame));
  g.add(box(T, 0.7, 0.05, 0.5, deck, 0, 0.16, 0));
  for (const [sx, sz] of [
    [1, 1],
    [1, -1],
    [-1, 1],
    [-1, -1],
  ]) {
    const arm = box(T, 0.8, 0.06, 0.1, frame, sx * 0.3, 0, sz * 0.3);
    arm.rotation.y = -Math.atan2(sz, sx);
    g.add(arm);
    const post = new T.Mesh(new T.CylinderGeometry(0.015, 0.015, 0.1, 8), metal);
    post.position.set(sx * 0.3, 0.11, sz * 0.28);
    g.add(post);
    const motor = new T.Mesh(new T.CylinderGeometry(0.07, 0.07, 0.1, 16), metal);
    motor.position.set(sx * 0.55, 0.07, sz * 0.55);
    g.add(motor);
    const rotor = new T.Group();
    rotor.position.set(sx * 0.55, 0.13, sz * 0.55);
    rotor.add(box(T, 0.5, 0.01, 0.05, acc)); // two blades: one bar through the hub
    g.add(rotor);
    rotors.push({ mesh: rotor, dir: sz > 0 ? 1 : -1 });
  }
  g.add(box(T, 0.36, 0.1, 0.22, deck, -0.1, -0.12, 0)); // battery
  const canopy = new T.Mesh(new T.SphereGeometry(0.2, 20, 12, 0, Math.PI * 2, 0, Math.PI / 2), canopyMat);
  canopy.position.set(0.12, 0.19, 0);
  g.add(canopy);
  g.add(box(T, 0.06, 0.05, 0.5, acc, 0.52, 0.02, 0)); // front bar
  g.add(box(T, 0.05, 0.05, 0.5, rear, -0.52, 0.02, 0)); // rear bar
  const ball = new T.Mesh(new T.SphereGeometry(0.09, 16, 12), deck);
  ball.position.set(0.42, -0.12, 0);
  g.add(ball);
  const lens = new T.Mesh(new T.CylinderGeometry(0.045, 0.045, 0.04, 16), lensMat);
  lens.rotation.z = Math.PI / 2;
  lens.position.set(0.51, -0.12, 0);
  g.add(lens);
  for (const sz of [1, -1]) {
    g.add(box(T, 0.8, 0.03, 0.03, metal, 0, -0.3, sz * 0.3)); // skid
    for (const sx of [1, -1]) g.add(box(T, 0.03, 0.22, 0.03, metal, sx * 0.25, -0.19, sz * 0.3));
    const antenna = new T.Mesh(new T.CylinderGeometry(0.008, 0.008, 0.2, 6), frame);
    antenna.position.set(-0.42, 0.17, sz * 0.15);
    g.add(antenna);
  }
  addHeadingArrow(T, g, 0.555, 1);
  return g;
}

function buildCube(T: Three, accent: string): ThreeNs.Group {
  const g = new T.Group();
  const geo = new T.BoxGeometry(1.7, 1.7, 1.7);
  g.add(new T.Mesh(geo, new T.MeshStandardMaterial({ color: '#9AA4B2', metalness: 0.35, roughness: 0.45 })));
  g.add(new T.LineSegments(new T.EdgesGeometry(geo), new T.LineBasicMaterial({ color: '#ffffff', transparent: true, opacity: 0.45 })));
  const cone = new T.Mesh(new T.ConeGeometry(0.16, 0.5, 20), new T.MeshStandardMaterial({ color: accent }));
  cone.rotation.z = -Math.PI / 2; // the cone's tip (+Y) turned to +X
  cone.position.x = 1.1;
  g.add(cone);
  addHeadingArrow(T, g, 0.88, 1.4);
  return g;
}

/** Builds one of the models made in code; the rotors it fills spin with the drawing loop. */
export function buildBuiltinModel(
  T: Three,
  kind: BuiltinModel,
  accent: string,
  rotors: { mesh: ThreeNs.Object3D; dir: number }[] = [],
): ThreeNs.Group {
  return kind === 'cube' ? buildCube(T, accent) : buildUav(T, accent, rotors);
}

/** What the scene shows: a built-in model, or a placed file model (which has no rotors). */
export type SceneContent = { builtin: BuiltinModel } | { object: ThreeNs.Object3D };

export function createAttitudeScene(
  T: Three,
  OrbitControls: typeof OrbitControlsT,
  host: HTMLElement,
  content: SceneContent,
  colors: SceneColors,
): AttitudeScene {
  const renderer = new T.WebGLRenderer({ antialias: true });
  renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
  host.appendChild(renderer.domElement);
  const scene = new T.Scene();
  scene.background = new T.Color(colors.bg);
  const camera = new T.PerspectiveCamera(45, 1, 0.1, 100);
  camera.position.set(...CAMERA_HOME);
  const controls = new OrbitControls(camera, renderer.domElement);
  controls.enableDamping = true;
  controls.dampingFactor = 0.08;
  controls.target.set(0, 0, 0);

  scene.add(new T.AmbientLight(0xffffff, 0.6));
  const key = new T.DirectionalLight(0xffffff, 1.5);
  key.position.set(4, 6, 3);
  scene.add(key);
  const fill = new T.DirectionalLight(0xffffff, 0.45);
  fill.position.set(-4, -2, -4);
  scene.add(fill);
  const grid = new T.GridHelper(8, 16, colors.grid, colors.grid);
  for (const m of [grid.material].flat()) {
    m.transparent = true;
    m.opacity = 0.35;
  }
  scene.add(grid);
  scene.add(new T.AxesHelper(1.5));

  const model = new T.Group();
  const rotors: { mesh: ThreeNs.Object3D; dir: number }[] = [];
  model.add('builtin' in content ? buildBuiltinModel(T, content.builtin, colors.accent, rotors) : content.object);
  scene.add(model);

  return {
    renderer,
    scene,
    camera,
    controls,
    model,
    spin(dt) {
      for (const r of rotors) r.mesh.rotation.y += r.dir * ROTOR_SPEED * dt;
    },
    resize(width, height) {
      const w = Math.max(60, Math.floor(width));
      const h = Math.max(60, Math.floor(height));
      camera.aspect = w / h;
      camera.updateProjectionMatrix();
      renderer.setSize(w, h);
    },
    resetView() {
      camera.position.set(...CAMERA_HOME);
      controls.target.set(0, 0, 0);
      controls.update();
    },
    dispose() {
      controls.dispose();
      scene.traverse((o) => {
        const m = o as ThreeNs.Mesh;
        m.geometry?.dispose();
        for (const mat of [m.material ?? []].flat()) {
          // loaded models may bring textures
          for (const v of Object.values(mat)) if (v instanceof T.Texture) v.dispose();
          (mat as ThreeNs.Material).dispose();
        }
      });
      renderer.dispose();
      renderer.domElement.remove();
    },
  };
}

// The attitude view's model choice and the loaded (file) models: the stored
// choice, the imported model's record, the heading correction, getting the
// model's bytes, checking them and placing the parsed scene. Model files are
// untrusted: they are only ever parsed by three's GLTF loader, and a .gltf may
// carry its buffers and images only inside itself (data: or blob: URIs).
import type * as ThreeNs from 'three';
import { errorText } from '../../shell/ipc/errors';
import { invoke } from '../../shell/ipc/ipc';
import { pick } from '../../shell/i18n';
import { readJson, readText, writeJson, writeText } from '../../shell/storage';
import { addHeadingArrow } from './attitudeScene';

type Three = typeof ThreeNs;

export const MODEL_KINDS = ['uav', 'cube', 'cesium', 'custom'] as const;
export type ModelKind = (typeof MODEL_KINDS)[number];
export const MODEL_KEY = 'vs.3d.sel';
export const CUSTOM_KEY = 'vs.3d.custom';
export const HEADING_KEY = 'vs.3d.rot';
export const HEADINGS = [0, 90, 180, 270] as const;
export type Heading = (typeof HEADINGS)[number];
export const DETAILED_MODEL_URL = '/models/CesiumDrone.glb';
const MODEL_SIZE = 2.4;

export interface CustomModel {
  name: string;
  path: string;
}

export const MODEL_TEXTS = {
  missingAsset: (status: number) => pick(`模型资源缺失 (${status})`, `The model file is missing (${status})`),
  noCustom: () => pick('未选择模型文件', 'No model file chosen'),
  externalUri: (uri: string) =>
    pick(
      `模型引用了外部文件「${uri}」：只接受内嵌资源的 GLB/GLTF`,
      `The model refers to the outside file "${uri}": only GLB/GLTF with embedded resources are accepted`,
    ),
  unreadable: () => pick('不是可读的 GLB/GLTF 文件', 'Not a readable GLB/GLTF file'),
  defaultName: () => pick('模型', 'Model'),
};

export function readModelKind(): ModelKind {
  const v = readText(MODEL_KEY);
  return v === 'cube' || v === 'cesium' || v === 'custom' ? v : 'uav';
}

export function writeModelKind(kind: ModelKind): void {
  writeText(MODEL_KEY, kind);
}

export function readCustomModel(): CustomModel | null {
  const v = readJson<unknown>(CUSTOM_KEY);
  if (!v || typeof v !== 'object') return null;
  const { name, path } = v as Record<string, unknown>;
  if (typeof path !== 'string' || !path) return null;
  return { name: typeof name === 'string' && name ? name : MODEL_TEXTS.defaultName(), path };
}

export function readHeading(): Heading {
  const n = Number(readText(HEADING_KEY) ?? '0');
  return (HEADINGS as readonly number[]).includes(n) ? (n as Heading) : 0;
}

export function writeHeading(h: Heading): void {
  writeText(HEADING_KEY, String(h));
}

/** The last part of a path after "\" or "/", or the default name when that is empty. */
export function modelNameOf(path: string): string {
  return path.split(/[\\/]/).pop() || MODEL_TEXTS.defaultName();
}

/** An error's text for the message line: without a leading "Error:" and spaces. */
export function loadErrorText(e: unknown): string {
  return errorText(e);
}

// Bytes of imported files, once per page and path; an import of the same path replaces them.
const customBytes = new Map<string, Uint8Array>();

async function readFileBytes(path: string): Promise<Uint8Array> {
  const v = await invoke<unknown>('read_binary_file', { path });
  if (v instanceof ArrayBuffer) return new Uint8Array(v);
  if (Array.isArray(v)) return Uint8Array.from(v as number[]);
  throw new Error(MODEL_TEXTS.unreadable());
}

/** Reads a chosen file and keeps its bytes for the scene builds that follow. */
export async function importModelFile(path: string): Promise<CustomModel> {
  const bytes = await readFileBytes(path);
  customBytes.set(path, bytes);
  const model = { name: modelNameOf(path), path };
  writeJson(CUSTOM_KEY, model);
  return model;
}

/** The bytes of a file model: the embedded detailed model, or the imported one. */
export async function modelBytes(kind: 'cesium' | 'custom', fetcher: typeof fetch = fetch): Promise<Uint8Array> {
  if (kind === 'cesium') {
    const r = await fetcher(DETAILED_MODEL_URL);
    if (!r.ok) throw new Error(MODEL_TEXTS.missingAsset(r.status));
    return new Uint8Array(await r.arrayBuffer());
  }
  const custom = readCustomModel();
  if (!custom) throw new Error(MODEL_TEXTS.noCustom());
  let bytes = customBytes.get(custom.path);
  if (!bytes) {
    bytes = await readFileBytes(custom.path);
    customBytes.set(custom.path, bytes);
  }
  return bytes;
}

const GLB_MAGIC = 0x46546c67;
const GLB_JSON_CHUNK = 0x4e4f534a;

/** The glTF JSON of a .glb or .gltf file, or null when it is neither. */
function gltfJson(bytes: Uint8Array): unknown {
  try {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    if (bytes.byteLength >= 20 && view.getUint32(0, true) === GLB_MAGIC) {
      const len = view.getUint32(12, true);
      if (view.getUint32(16, true) !== GLB_JSON_CHUNK || 20 + len > bytes.byteLength) return null;
      return JSON.parse(new TextDecoder().decode(bytes.subarray(20, 20 + len)));
    }
    return JSON.parse(new TextDecoder().decode(bytes));
  } catch {
    return null;
  }
}

const isInside = (uri: string) => /^(data|blob):/i.test(uri.trim());

/**
 * Refuses a model that is not glTF or that names resources outside itself: the loader
 * would fetch those, and a chosen file must not make the page reach anywhere.
 */
export function checkModelFile(bytes: Uint8Array): void {
  const json = gltfJson(bytes);
  if (!json || typeof json !== 'object') throw new Error(MODEL_TEXTS.unreadable());
  for (const list of ['buffers', 'images'] as const) {
    const items = (json as Record<string, unknown>)[list];
    if (!Array.isArray(items)) continue;
    for (const it of items) {
      const uri = it && typeof it === 'object' ? (it as { uri?: unknown }).uri : undefined;
      if (uri === undefined) continue;
      if (typeof uri !== 'string' || !isInside(uri)) throw new Error(MODEL_TEXTS.externalUri(String(uri).slice(0, 80)));
    }
  }
}

/** Parses checked model bytes with three's GLTF loader; no address outside the file is fetched. */
export async function parseModel(T: Three, bytes: Uint8Array): Promise<ThreeNs.Object3D> {
  checkModelFile(bytes);
  const { GLTFLoader } = await import('three/examples/jsm/loaders/GLTFLoader.js');
  const manager = new T.LoadingManager();
  // a second guard behind the check: any other address becomes one that cannot load
  manager.setURLModifier((url) => (isInside(url) ? url : 'data:,'));
  const copy = bytes.slice().buffer;
  const gltf = await new GLTFLoader(manager).parseAsync(copy, '');
  return gltf.scene;
}

/**
 * Puts a loaded scene in place: turned about the vertical axis by the heading correction,
 * scaled so its largest side is 2.4, centred on the origin, with the heading arrow on top.
 */
export function placeModel(T: Three, object: ThreeNs.Object3D, heading: number): ThreeNs.Group {
  const group = new T.Group();
  const box = new T.Box3();
  const size = new T.Vector3();
  const centre = new T.Vector3();
  object.rotation.y = (heading * Math.PI) / 180;
  group.add(object);
  group.updateMatrixWorld(true);
  box.setFromObject(object).getSize(size);
  object.scale.multiplyScalar(MODEL_SIZE / (Math.max(size.x, size.y, size.z) || 1));
  group.updateMatrixWorld(true);
  box.setFromObject(object).getCenter(centre);
  object.position.sub(centre);
  group.updateMatrixWorld(true);
  box.setFromObject(object).getSize(size);
  addHeadingArrow(T, group, box.isEmpty() ? 0 : box.max.y, Math.max(size.y, 0.8));
  return group;
}

import { beforeEach, describe, expect, it, vi } from 'vitest';
import * as THREE from 'three';
import { GLTFExporter } from 'three/examples/jsm/exporters/GLTFExporter.js';

type AM = typeof import('./attitudeModels');
let am: AM;
let ipc: typeof import('../../tests/ipcMock').ipcMock;

beforeEach(async () => {
  localStorage.clear();
  vi.resetModules();
  ({ ipcMock: ipc } = await import('../../tests/ipcMock'));
  ipc.reset();
  am = await import('./attitudeModels');
});

/** A box long along Z (its nose), sitting off the origin. */
function boxScene(): THREE.Scene {
  const scene = new THREE.Scene();
  const m = new THREE.Mesh(new THREE.BoxGeometry(0.5, 1, 2), new THREE.MeshStandardMaterial());
  m.position.set(5, 3, 1);
  scene.add(m);
  return scene;
}
const enc = (v: unknown) => new TextEncoder().encode(JSON.stringify(v));
const gltfJson = async () => (await new GLTFExporter().parseAsync(boxScene(), { binary: false })) as { buffers: { uri: string }[] };
const glbBytes = async () => new Uint8Array((await new GLTFExporter().parseAsync(boxScene(), { binary: true })) as ArrayBuffer);

describe('model file check', () => {
  it('accepts a GLB and a .gltf that carries its buffer inside', async () => {
    expect(() => am.checkModelFile(new Uint8Array(0))).toThrow('不是可读的 GLB/GLTF 文件');
    expect(() => am.checkModelFile(undefined as never)).toThrow();
    am.checkModelFile(await glbBytes());
    const json = await gltfJson();
    expect(json.buffers[0].uri).toMatch(/^data:/);
    am.checkModelFile(enc(json));
    am.checkModelFile(enc({ ...json, images: [{ uri: 'blob:http://127.0.0.1/abc' }, { bufferView: 0, mimeType: 'image/png' }] }));
  });

  it.each([
    ['an address on the network', { buffers: [{ uri: 'http://198.51.100.7/a.bin', byteLength: 4 }] }, 'http://198.51.100.7/a.bin'],
    ['a file beside the model', { images: [{ uri: 'texture.png' }] }, 'texture.png'],
    ['a file address', { buffers: [{ uri: 'file:///etc/passwd', byteLength: 4 }] }, 'file:///etc/passwd'],
    ['a uri that is not a text', { buffers: [{ uri: 7, byteLength: 4 }] }, '7'],
  ])('refuses %s', (_what, extra, uri) => {
    expect(() => am.checkModelFile(enc({ asset: { version: '2.0' }, ...extra }))).toThrow(`模型引用了外部文件「${uri}」`);
  });

  it.each([
    ['bytes that are no model', new Uint8Array([1, 2, 3, 4, 5])],
    [
      'a GLB whose JSON chunk runs past the end',
      new Uint8Array([0x67, 0x6c, 0x54, 0x46, 2, 0, 0, 0, 40, 0, 0, 0, 200, 0, 0, 0, 0x4a, 0x53, 0x4f, 0x4e]),
    ],
  ])('calls %s unreadable', (_what, bytes) => {
    expect(() => am.checkModelFile(bytes)).toThrow('不是可读的 GLB/GLTF 文件');
  });
});

describe('placing a loaded model', () => {
  it('turns by the heading, scales the largest side to 2.4, centres it and puts the arrow on top', async () => {
    const obj = await am.parseModel(THREE, await glbBytes());
    // the nose lies along +Z in the file: 90° brings it to +X
    const g = am.placeModel(THREE, obj, 90);
    g.updateMatrixWorld(true);
    const box = new THREE.Box3().setFromObject(obj);
    const size = box.getSize(new THREE.Vector3());
    const centre = box.getCenter(new THREE.Vector3());
    expect(size.x).toBeCloseTo(2.4, 5);
    expect(size.z).toBeCloseTo(0.6, 5);
    expect(size.y).toBeCloseTo(1.2, 5);
    for (const c of centre.toArray()) expect(c).toBeCloseTo(0, 5);
    const arrow = g.children.find((c) => c !== obj) as THREE.Mesh;
    // top 0.6, s = max(height 1.2, 0.8)
    expect(arrow.position.y).toBeCloseTo(0.6 + 0.012 * 1.2, 5);
  });

  it('a model of no size counts as size 1 and still gets its arrow at a real height', () => {
    const empty = new THREE.Group();
    const g = am.placeModel(THREE, empty, 0);
    expect(empty.scale.x).toBeCloseTo(2.4, 9);
    const arrow = g.children.find((c) => c !== empty)!;
    expect(Number.isFinite(arrow.position.y)).toBe(true);
  });
});

describe('model bytes', () => {
  it('the embedded model: a reply that is not OK gives its status', async () => {
    const fetcher = vi.fn(async () => new Response('', { status: 404 }));
    await expect(am.modelBytes('cesium', fetcher)).rejects.toThrow('模型资源缺失 (404)');
    expect(fetcher).toHaveBeenCalledWith('/models/CesiumDrone.glb');
  });

  it('an imported model is read once per path; a new import replaces the bytes', async () => {
    await expect(am.modelBytes('custom')).rejects.toThrow('未选择模型文件');
    let content = [1, 2, 3];
    ipc.handle('read_binary_file', () => content);
    localStorage.setItem('vs.3d.custom', JSON.stringify({ name: 'a.glb', path: '/m/a.glb' }));
    expect([...(await am.modelBytes('custom'))]).toEqual([1, 2, 3]);
    content = [9];
    expect([...(await am.modelBytes('custom'))]).toEqual([1, 2, 3]);
    expect(ipc.count('read_binary_file')).toBe(1);
    expect(await am.importModelFile('C:\\models\\b.gltf')).toEqual({ name: 'b.gltf', path: 'C:\\models\\b.gltf' });
    expect(JSON.parse(localStorage.getItem('vs.3d.custom')!)).toEqual({ name: 'b.gltf', path: 'C:\\models\\b.gltf' });
    expect([...(await am.modelBytes('custom'))]).toEqual([9]);
  });

  it('a file that cannot be read rejects with the back end text and stores nothing', async () => {
    ipc.handle('read_binary_file', () => {
      throw '文件不存在';
    });
    await expect(am.importModelFile('/nope.glb')).rejects.toBe('文件不存在');
    expect(localStorage.getItem('vs.3d.custom')).toBeNull();
    expect(am.loadErrorText(new Error('Error:  bad'))).toBe('bad');
  });
});

describe('stored view settings', () => {
  it.each([
    [null, 'uav'],
    ['sphere', 'uav'],
    ['cube', 'cube'],
    ['cesium', 'cesium'],
    ['custom', 'custom'],
  ])('model choice %s reads as %s', (stored, kind) => {
    if (stored !== null) localStorage.setItem('vs.3d.sel', stored);
    expect(am.readModelKind()).toBe(kind);
  });

  it.each([
    [undefined, null],
    ['not json', null],
    ['{"name":"x"}', null],
    ['{"path":"/a/b.glb"}', { name: '模型', path: '/a/b.glb' }],
    ['{"name":"b.glb","path":"/a/b.glb"}', { name: 'b.glb', path: '/a/b.glb' }],
  ])('imported model record %s', (stored, want) => {
    if (stored !== undefined) localStorage.setItem('vs.3d.custom', stored);
    expect(am.readCustomModel()).toEqual(want);
  });

  it('heading correction and model names', () => {
    expect(am.readHeading()).toBe(0);
    am.writeHeading(270);
    expect(am.readHeading()).toBe(270);
    localStorage.setItem('vs.3d.rot', '45');
    expect(am.readHeading()).toBe(0);
    expect(am.modelNameOf('/x/y/drone.glb')).toBe('drone.glb');
    expect(am.modelNameOf('C:\\m\\q.gltf')).toBe('q.gltf');
    expect(am.modelNameOf('/x/')).toBe('模型');
  });
});

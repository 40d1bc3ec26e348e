// @vitest-environment node
import { describe, expect, it } from 'vitest';
import * as THREE from 'three';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';
import { exportDroneGlb } from './droneModel';

describe('the detailed quadcopter model', () => {
  it('exports as a glTF binary that three reads back with its parts and the nose along +X', async () => {
    const glb = await exportDroneGlb();
    const head = new DataView(glb);
    expect(head.getUint32(0, true)).toBe(0x46546c67); // "glTF"
    expect(head.getUint32(4, true)).toBe(2);
    expect(head.getUint32(8, true)).toBe(glb.byteLength);

    const gltf = await new GLTFLoader().parseAsync(glb, '');
    const names = new Set<string>();
    gltf.scene.traverse((o) => names.add(o.name));
    for (const part of ['hull', 'arm-0', 'arm-3', 'motor-2', 'propeller-1', 'landing-gear', 'nose-cap', 'lens'])
      expect(names).toContain(part);

    const all = new THREE.Box3().setFromObject(gltf.scene);
    const box = (name: string) => new THREE.Box3().setFromObject(gltf.scene.getObjectByName(name)!);
    const nose = box('nose');
    // the nose sits ahead of the hull on the +X side, centred sideways
    expect(nose.max.x).toBeGreaterThan(box('hull').max.x);
    expect(nose.getCenter(new THREE.Vector3()).x).toBeGreaterThan(0.2);
    expect(Math.abs(nose.getCenter(new THREE.Vector3()).z)).toBeLessThan(0.01);
    // wider across the rotors than tall
    const size = all.getSize(new THREE.Vector3());
    expect(size.x).toBeGreaterThan(size.y);
  });
});

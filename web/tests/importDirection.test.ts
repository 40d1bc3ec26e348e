// The page's import direction, read from the sources: the features (views,
// controls, assistant) and the shell's layers (web/shell/common and the other
// folders of web/shell) never import the app root (web/shell/app) or the entry,
// and the shell's layers import no feature. Only the app root and the entry hand
// features to each other. Tests and their helpers may reach anywhere.
import fs from 'node:fs';
import path from 'node:path';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const WEB = path.resolve(import.meta.dirname, '..');
const SOURCE_DIRS = ['shell', 'views', 'controls', 'assistant'];
const FEATURES = ['views/', 'controls/', 'assistant/'];

type Layer = 'feature' | 'app' | 'entry' | 'shell' | 'outside';

function layerOf(rel: string): Layer {
  if (FEATURES.some((f) => rel.startsWith(f))) return 'feature';
  if (rel.startsWith('shell/app/')) return 'app';
  if (rel === 'shell/main.tsx') return 'entry';
  if (rel.startsWith('shell/')) return 'shell';
  return 'outside';
}

const isTest = (rel: string) => /\.test\.tsx?$/.test(rel);

function sources(dir: string): string[] {
  const out: string[] = [];
  for (const e of fs.readdirSync(path.join(WEB, dir), { withFileTypes: true })) {
    const rel = `${dir}/${e.name}`;
    if (e.isDirectory()) out.push(...sources(rel));
    else if (/\.tsx?$/.test(e.name) && !isTest(rel)) out.push(rel);
  }
  return out;
}

/** The file a relative specifier names, relative to web/; null for packages. */
function resolve(from: string, spec: string): string | null {
  if (!spec.startsWith('.')) return null;
  const base = path.posix.normalize(path.posix.join(path.posix.dirname(from), spec));
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`]) {
    const full = path.join(WEB, candidate);
    if (fs.existsSync(full) && fs.statSync(full).isFile()) return candidate;
  }
  return base;
}

interface Edge {
  from: string;
  to: string;
}

function importEdges(): Edge[] {
  const edges: Edge[] = [];
  for (const from of SOURCE_DIRS.flatMap(sources)) {
    const text = fs.readFileSync(path.join(WEB, from), 'utf8');
    // static, dynamic and type imports and re-exports alike
    const info = ts.preProcessFile(text, true, true);
    for (const f of info.importedFiles) {
      const to = resolve(from, f.fileName);
      if (to) edges.push({ from, to });
    }
  }
  return edges;
}

function allowed(from: Layer, to: Layer): boolean {
  if (from === 'app' || from === 'entry') return true;
  if (to === 'app' || to === 'entry') return false;
  if (from === 'shell') return to !== 'feature';
  return true;
}

describe('import direction', () => {
  const edges = importEdges();

  it('sees static and dynamic imports, so a clean result means something', () => {
    const crossing = (a: Layer, b: Layer) => edges.some((e) => layerOf(e.from) === a && layerOf(e.to) === b);
    expect(crossing('app', 'feature')).toBe(true);
    expect(crossing('entry', 'app')).toBe(true);
    expect(crossing('feature', 'shell')).toBe(true);
  });

  it('no feature or shell layer imports the app root, and no shell layer imports a feature', () => {
    const wrong = edges.filter((e) => !allowed(layerOf(e.from), layerOf(e.to))).map((e) => `${e.from} → ${e.to}`);
    expect(wrong).toEqual([]);
  });
});

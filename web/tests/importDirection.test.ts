// The page's import direction, read from the sources, as rules over folders: the
// root (web/app, the app root and the entry) over the features, the assistant over
// the controls over the views, and every feature over web/shell, the layer they all
// share; an import never runs back up that order. What several features share lives
// below them (the sandboxed frame host in web/shell/embeds, the requests to the
// assistant in web/shell/common). The folders of web/views import one another one way only:
// what two of them both need lives in web/views/common or in the one that owns it. Tests and
// their helpers may reach anywhere.
import fs from 'node:fs';
import path from 'node:path';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { PAGE_FOLDERS, sources, WEB } from './pageSources';

/** The folders from the top down; a module may import its own folder and those below it. */
const ORDER = PAGE_FOLDERS;
type Layer = (typeof ORDER)[number] | 'outside';

function layerOf(rel: string): Layer {
  return ORDER.find((f) => rel.startsWith(`${f}/`)) ?? 'outside';
}

/**
 * The assistant's own folders from the top down: the extensions' panels and scripts and the
 * widgets over the chat, the chat over its output cards, the cards over the prompt, all of them
 * over the app actions, and the actions over what every part of the assistant shares.
 */
const ASSISTANT_ORDER = ['extensions', 'widgets', 'chat', 'cards', 'prompt', 'actions', 'common'] as const;

/** The assistant folder a module lives in, by its place in ASSISTANT_ORDER; -1 elsewhere. */
function assistantDepth(rel: string): number {
  const m = /^assistant\/([^/]+)\//.exec(rel);
  return m ? ASSISTANT_ORDER.indexOf(m[1] as (typeof ASSISTANT_ORDER)[number]) : -1;
}

/** The place of a layer in the order: 0 at the top, higher below. */
const depth = (l: Layer) => (l === 'outside' ? -1 : ORDER.indexOf(l));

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
  for (const from of ORDER.flatMap(sources)) {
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
  if (to === 'outside') return from === 'outside';
  return depth(to) >= depth(from);
}

/** The folder under views/ a module lives in; null elsewhere. */
function viewFolder(rel: string): string | null {
  return /^views\/([^/]+)\//.exec(rel)?.[1] ?? null;
}

/** Each cycle among the folders of a graph, written "a → b → a", found once from its first folder. */
function folderCycles(arrows: ReadonlyMap<string, ReadonlySet<string>>): string[] {
  const cycles = new Set<string>();
  const walk = (start: string, at: string, trail: string[]) => {
    for (const next of arrows.get(at) ?? []) {
      if (next === start) cycles.add([...trail, start].join(' → '));
      else if (!trail.includes(next) && next > start) walk(start, next, [...trail, next]);
    }
  };
  for (const start of [...arrows.keys()].sort()) walk(start, start, [start]);
  return [...cycles];
}

describe('import direction', () => {
  const edges = importEdges();

  it('sees static and dynamic imports, so a clean result means something', () => {
    const crossing = (a: Layer, b: Layer) => edges.some((e) => layerOf(e.from) === a && layerOf(e.to) === b);
    for (const [a, b] of [
      ['app', 'assistant'],
      ['app', 'views'],
      ['assistant', 'controls'],
      ['controls', 'views'],
      ['views', 'shell'],
    ] as const)
      expect(crossing(a, b), `${a} → ${b}`).toBe(true);
    // the entry loads the app root on demand
    expect(edges.some((e) => e.from === 'app/main.tsx' && e.to === 'app/App.tsx')).toBe(true);
  });

  it('no import runs back up the order app, assistant, controls, views, shell', () => {
    const wrong = edges.filter((e) => !allowed(layerOf(e.from), layerOf(e.to))).map((e) => `${e.from} → ${e.to}`);
    expect(wrong).toEqual([]);
  });

  it('the assistant folders import only down their order', () => {
    const sub = edges.filter((e) => layerOf(e.from) === 'assistant' && layerOf(e.to) === 'assistant');
    const unknown = [...new Set(sub.flatMap((e) => [e.from, e.to]).filter((f) => assistantDepth(f) < 0))];
    expect(unknown).toEqual([]);
    const wrong = sub.filter((e) => assistantDepth(e.to) < assistantDepth(e.from)).map((e) => `${e.from} → ${e.to}`);
    expect(wrong).toEqual([]);
    // the rule sees the arrows between the folders
    expect(sub.some((e) => assistantDepth(e.from) < assistantDepth(e.to))).toBe(true);
  });

  it('no two view folders import each other, directly or round about', () => {
    const arrows = new Map<string, Set<string>>();
    for (const e of edges) {
      const [a, b] = [viewFolder(e.from), viewFolder(e.to)];
      if (a && b && a !== b) arrows.set(a, (arrows.get(a) ?? new Set()).add(b));
    }
    expect(folderCycles(arrows)).toEqual([]);
    // the rule reads the arrows between the folders
    expect(arrows.get('hex')?.has('templates')).toBe(true);
  });

  it('finds a cycle however long, and none in a chain', () => {
    const graph = (pairs: string[][]) => new Map(pairs.map(([a, ...to]) => [a, new Set(to)]));
    expect(
      folderCycles(
        graph([
          ['a', 'b'],
          ['b', 'a'],
        ]),
      ),
    ).toEqual(['a → b → a']);
    expect(
      folderCycles(
        graph([
          ['a', 'b'],
          ['b', 'c'],
          ['c', 'a'],
        ]),
      ),
    ).toEqual(['a → b → c → a']);
    expect(folderCycles(graph([['a', 'b', 'c'], ['b', 'c'], ['c']]))).toEqual([]);
  });
});

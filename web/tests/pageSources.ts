// The page's own source files, for the tests that read them whole (imports, commands, events):
// every .ts and .tsx file under the given folders of web/, unit tests left out.
import fs from 'node:fs';
import path from 'node:path';
import ts from 'typescript';

export const WEB = path.resolve(import.meta.dirname, '..');

/** The page's folders, from the root down. */
export const PAGE_FOLDERS = ['app', 'assistant', 'controls', 'views', 'shell'] as const;

const isTest = (rel: string) => /\.test\.tsx?$/.test(rel);

/** The source files under `dir` (relative to web/), by their paths relative to web/. */
export function sources(dir: string): string[] {
  const out: string[] = [];
  for (const e of fs.readdirSync(path.join(WEB, dir), { withFileTypes: true })) {
    const rel = `${dir}/${e.name}`;
    if (e.isDirectory()) out.push(...sources(rel));
    else if (/\.tsx?$/.test(e.name) && !isTest(rel)) out.push(rel);
  }
  return out;
}

/** A source file's syntax tree, with parent links. */
export function parseSource(rel: string): ts.SourceFile {
  const text = fs.readFileSync(path.join(WEB, rel), 'utf8');
  return ts.createSourceFile(rel, text, ts.ScriptTarget.Latest, true, rel.endsWith('.tsx') ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
}

/** Where a node is, as "file:line". */
export function placeOf(file: ts.SourceFile, n: ts.Node): string {
  return `${file.fileName}:${file.getLineAndCharacterOfPosition(n.getStart()).line + 1}`;
}

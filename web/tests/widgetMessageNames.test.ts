// The widget messages' names are written in one place, `AIW` of web/shell/embeds/widgetMessages.ts:
// every other module, test and browser test takes them from there, so a name cannot be renamed
// on one side alone. Read from the sources: any text literal (quoted or a template's piece) that
// is a declared name, or in the page's own code any that begins like one ("aiw:"), is reported
// with its place. Tests may write a name that is none, to see it refused.
import fs from 'node:fs';
import path from 'node:path';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { AIW } from '../shell/embeds/widgetMessages';

const WEB = path.resolve(import.meta.dirname, '..');
const ROOT = path.resolve(WEB, '..');
const DECLARATION = 'web/shell/embeds/widgetMessages.ts';
const DECLARED = new Set<string>(Object.values(AIW));
const PREFIX = 'aiw:';

function sourcesUnder(dir: string): string[] {
  const out: string[] = [];
  for (const e of fs.readdirSync(path.join(ROOT, dir), { withFileTypes: true })) {
    const rel = `${dir}/${e.name}`;
    if (e.isDirectory()) {
      if (e.name !== 'node_modules' && e.name !== 'dist') out.push(...sourcesUnder(rel));
    } else if (/\.tsx?$/.test(e.name)) out.push(rel);
  }
  return out;
}

const isTest = (rel: string) => /\.test\.tsx?$/.test(rel) || rel.startsWith('e2e/') || rel.startsWith('web/tests/');

/** Every text literal of a source with its line: quoted texts and the pieces of templates. */
function textLiterals(fileName: string, text: string): { line: number; value: string; template: boolean }[] {
  const file = ts.createSourceFile(
    fileName,
    text,
    ts.ScriptTarget.Latest,
    true,
    fileName.endsWith('x') ? ts.ScriptKind.TSX : ts.ScriptKind.TS,
  );
  const out: { line: number; value: string; template: boolean }[] = [];
  const visit = (node: ts.Node) => {
    if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node) || ts.isTemplateLiteralToken(node)) {
      const line = file.getLineAndCharacterOfPosition(node.getStart(file)).line + 1;
      out.push({ line, value: node.text, template: !ts.isStringLiteral(node) });
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return out;
}

/** Where a source writes a message name itself: "file:line: text". */
function namesWrittenIn(rel: string, text: string): string[] {
  const found: string[] = [];
  for (const lit of textLiterals(rel, text)) {
    const declared = DECLARED.has(lit.value);
    // a template that begins like a name makes one of what follows
    const made = lit.template && lit.value.startsWith(PREFIX);
    const undeclared = !isTest(rel) && /^aiw:[\w-]*$/.test(lit.value);
    if (declared || made || undeclared) found.push(`${rel}:${lit.line}: ${JSON.stringify(lit.value)}`);
  }
  return found;
}

describe('widget message names', () => {
  it('are written only where they are declared', () => {
    const files = [...sourcesUnder('web'), ...sourcesUnder('e2e')].filter((rel) => rel !== DECLARATION);
    const written = files.flatMap((rel) => namesWrittenIn(rel, fs.readFileSync(path.join(ROOT, rel), 'utf8')));
    expect(written).toEqual([]);
  });

  it.each([
    ['a declared name in quotes', "post({ type: 'aiw:send', text })", 1],
    ['a declared name in a template', 'post({ type: `aiw:send` })', 1],
    ['a name made from a template', 'const t = `aiw:${kind}`;', 1],
    ['an undeclared name in the code', "if (m.type === 'aiw:new') go();", 1],
    ['a name in a comment or a longer text', "// posts 'aiw:send'\nconst help = 'supports aiw:send and aiw:snap';", 0],
  ])('finds %s', (_, source, count) => {
    expect(namesWrittenIn('web/shell/embeds/planted.ts', source)).toHaveLength(count);
  });
});

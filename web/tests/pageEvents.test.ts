// The events the page hears and sends, against tests/fixtures/page_events.json, the list the
// back end's tests hold its own emits to (tests/lib/page_events_test.cpp and the areas' tests):
// the declaration in web/shell/ipc/events.ts, with each payload's keys, and every `listen` and
// `emit` of the page's sources. An event renamed on one side only fails here or there.
import fs from 'node:fs';
import path from 'node:path';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { compareNames, SAME_NAMES } from './compareNames';
import { PAGE_FOLDERS, parseSource, placeOf, sources, WEB } from './pageSources';

const FIXTURE = path.resolve(WEB, '../tests/fixtures/page_events.json');
const DECLARATION = 'shell/ipc/events.ts';
/** The page's ways to hear and send events (`shell/ipc/ipc.ts`). */
const CALLERS = new Set(['listen', 'emit']);

interface EventList {
  backEnd: Record<string, string[]>;
  page: Record<string, string[]>;
  unheard: string[];
}

/** A payload's keys as the fixture writes them, without the mark of a key that may be left out. */
const keysOf = (keys: readonly string[]) => keys.map((k) => k.replace(/\?$/, ''));

/** The keys of a declared payload: a record, an array of records, either or null. */
function payloadKeys(type: ts.TypeNode): string[] {
  if (ts.isTypeLiteralNode(type)) return type.members.flatMap((m) => (m.name && ts.isIdentifier(m.name) ? [m.name.text] : []));
  if (ts.isTypeOperatorNode(type)) return payloadKeys(type.type);
  if (ts.isArrayTypeNode(type)) return payloadKeys(type.elementType);
  if (ts.isUnionTypeNode(type)) return type.types.flatMap(payloadKeys);
  return [];
}

/** The events of one interface of the declaration, with their payloads' keys. */
function declared(file: ts.SourceFile, name: string): Record<string, string[]> {
  const out: Record<string, string[]> = {};
  for (const s of file.statements) {
    if (!ts.isInterfaceDeclaration(s) || s.name.text !== name) continue;
    for (const m of s.members)
      if (ts.isPropertySignature(m) && m.name && ts.isStringLiteral(m.name) && m.type) out[m.name.text] = payloadKeys(m.type);
  }
  return out;
}

/** The file's constant texts (`const X = '…'`), by name. */
function constantTexts(file: ts.SourceFile): Map<string, string> {
  const out = new Map<string, string>();
  const visit = (n: ts.Node) => {
    if (ts.isVariableDeclaration(n) && ts.isIdentifier(n.name) && n.initializer && ts.isStringLiteralLike(n.initializer))
      out.set(n.name.text, n.initializer.text);
    ts.forEachChild(n, visit);
  };
  visit(file);
  return out;
}

/** Whether the file takes `name` from the page's ipc module. */
function importsFromIpc(file: ts.SourceFile, name: string): boolean {
  return file.statements.some(
    (s) =>
      ts.isImportDeclaration(s) &&
      ts.isStringLiteral(s.moduleSpecifier) &&
      /(^|\/)ipc(\/ipc)?$/.test(s.moduleSpecifier.text) &&
      !!s.importClause?.namedBindings &&
      ts.isNamedImports(s.importClause.namedBindings) &&
      s.importClause.namedBindings.elements.some((e) => e.name.text === name),
  );
}

interface Uses {
  heard: Set<string>;
  sent: Set<string>;
  /** calls whose event this test cannot read, with where they are */
  unread: string[];
}

/** Every event the page's sources listen to or emit, by name. */
function pageUses(): Uses {
  const uses: Uses = { heard: new Set(), sent: new Set(), unread: [] };
  for (const rel of PAGE_FOLDERS.flatMap(sources)) {
    const file = parseSource(rel);
    const texts = constantTexts(file);
    const visit = (n: ts.Node) => {
      if (
        ts.isCallExpression(n) &&
        ts.isIdentifier(n.expression) &&
        CALLERS.has(n.expression.text) &&
        importsFromIpc(file, n.expression.text)
      ) {
        const arg = n.arguments[0];
        const name = arg && ts.isStringLiteralLike(arg) ? arg.text : arg && ts.isIdentifier(arg) ? texts.get(arg.text) : undefined;
        if (name === undefined) uses.unread.push(`${placeOf(file, n)} ${n.getText(file).split('\n')[0]}`);
        else (n.expression.text === 'listen' ? uses.heard : uses.sent).add(name);
      }
      ts.forEachChild(n, visit);
    };
    visit(file);
  }
  return uses;
}

describe('the events between the page and the back end', () => {
  const list = JSON.parse(fs.readFileSync(FIXTURE, 'utf8')) as EventList;
  const declaration = parseSource(DECLARATION);
  const backEnd = declared(declaration, 'BackEndEvents');
  const page = declared(declaration, 'PageEvents');
  const heardFromBackEnd = Object.keys(list.backEnd).filter((n) => !list.unheard.includes(n));

  it('are declared as tests/fixtures/page_events.json lists them, with their payloads’ keys', () => {
    expect(compareNames(heardFromBackEnd, Object.keys(backEnd)), 'back-end events the page hears').toEqual(SAME_NAMES);
    expect(compareNames(Object.keys(list.page), Object.keys(page)), 'events a page sends every page').toEqual(SAME_NAMES);
    const fixtureKeys = { ...list.backEnd, ...list.page };
    for (const [event, keys] of Object.entries({ ...backEnd, ...page }))
      if (fixtureKeys[event]) expect(compareNames(keysOf(fixtureKeys[event]), keys), `the payload of ${event}`).toEqual(SAME_NAMES);
  });

  it('are heard and sent by the names declared, each of them somewhere', () => {
    const { heard, sent, unread } = pageUses();
    expect(unread, 'listen or emit calls whose event is neither a text nor a constant text of their file').toEqual([]);
    expect(compareNames([...heardFromBackEnd, ...Object.keys(list.page)], heard), 'events the page listens to').toEqual(SAME_NAMES);
    expect(compareNames(Object.keys(list.page), sent), 'events the page emits').toEqual(SAME_NAMES);
  });
});

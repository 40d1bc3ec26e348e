// The back-end commands the page calls, read from the sources, against the list in
// tests/fixtures/page_commands.json that the native tests hold against the program: there every
// listed command must be registered at start-up, and every listed shell service be one the main
// window may call. A command the page starts to call, or stops calling, without the list saying
// so fails here.
import fs from 'node:fs';
import path from 'node:path';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { SHELL_COMMANDS } from '../shell/ipc/shellCommands';
import { compareNames, SAME_NAMES } from './compareNames';
import { PAGE_FOLDERS, parseSource, placeOf, sources, WEB } from './pageSources';

const FIXTURE = path.resolve(WEB, '../tests/fixtures/page_commands.json');
/** The page's ways to call the back end (`shell/ipc/ipc.ts`, `shell/ipc/nativeWindow.ts`). */
const CALLERS = new Set(['invoke', 'windowOp']);
const SHELL_PREFIX = 'shell:';

/** A function that hands its first parameter on as the command, maybe inside a template. */
interface Forward {
  prefix: string;
  suffix: string;
}
type Read = { names: string[] } | { forward: Forward } | null;

function isFunction(n: ts.Node): n is ts.FunctionLikeDeclaration {
  return ts.isFunctionDeclaration(n) || ts.isArrowFunction(n) || ts.isFunctionExpression(n) || ts.isMethodDeclaration(n);
}

function enclosingFunction(n: ts.Node): ts.FunctionLikeDeclaration | undefined {
  for (let p = n.parent; p; p = p.parent) if (isFunction(p)) return p;
  return undefined;
}

/** The name a function is called by in its file: its own, or the variable or member holding it. */
function nameOf(fn: ts.FunctionLikeDeclaration): string | undefined {
  if (fn.name && ts.isIdentifier(fn.name)) return fn.name.text;
  const p = fn.parent;
  if ((ts.isVariableDeclaration(p) || ts.isPropertyAssignment(p)) && ts.isIdentifier(p.name)) return p.name.text;
  return undefined;
}

const isFirstParameter = (e: ts.Expression, fn: ts.FunctionLikeDeclaration | undefined) =>
  ts.isIdentifier(e) && !!fn && fn.parameters.length > 0 && ts.isIdentifier(fn.parameters[0].name) && fn.parameters[0].name.text === e.text;

/** The file's constant records of texts (`const X = { a: 'x', … } as const`), by name. */
function textRecords(file: ts.SourceFile): Map<string, Record<string, string>> {
  const out = new Map<string, Record<string, string>>([['SHELL_COMMANDS', SHELL_COMMANDS]]);
  const visit = (n: ts.Node) => {
    if (ts.isVariableDeclaration(n) && ts.isIdentifier(n.name) && n.initializer) {
      let init: ts.Expression = n.initializer;
      while (ts.isAsExpression(init) || ts.isSatisfiesExpression(init)) init = init.expression;
      if (ts.isObjectLiteralExpression(init)) {
        const rec: Record<string, string> = {};
        for (const m of init.properties)
          if (ts.isPropertyAssignment(m) && ts.isIdentifier(m.name) && ts.isStringLiteralLike(m.initializer))
            rec[m.name.text] = m.initializer.text;
        out.set(n.name.text, rec);
      }
    }
    ts.forEachChild(n, visit);
  };
  visit(file);
  return out;
}

function readCommand(e: ts.Expression, fn: ts.FunctionLikeDeclaration | undefined, records: Map<string, Record<string, string>>): Read {
  if (ts.isParenthesizedExpression(e)) return readCommand(e.expression, fn, records);
  if (ts.isStringLiteralLike(e)) return { names: [e.text] };
  if (ts.isConditionalExpression(e)) {
    const a = readCommand(e.whenTrue, fn, records);
    const b = readCommand(e.whenFalse, fn, records);
    return a && b && 'names' in a && 'names' in b ? { names: [...a.names, ...b.names] } : null;
  }
  if (ts.isPropertyAccessExpression(e) && ts.isIdentifier(e.expression)) {
    const v = records.get(e.expression.text)?.[e.name.text];
    return v === undefined ? null : { names: [v] };
  }
  if (isFirstParameter(e, fn)) return { forward: { prefix: '', suffix: '' } };
  if (ts.isTemplateExpression(e) && e.templateSpans.length === 1 && isFirstParameter(e.templateSpans[0].expression, fn)) {
    return { forward: { prefix: e.head.text, suffix: e.templateSpans[0].literal.text } };
  }
  return null;
}

interface PageCalls {
  names: Set<string>;
  /** calls whose command this test cannot read, with where they are */
  unread: string[];
}

/** Every command name the page's sources call, through the callers and the functions that hand one on to them. */
function pageCalls(): PageCalls {
  const names = new Set<string>();
  const unread: string[] = [];
  for (const rel of PAGE_FOLDERS.flatMap(sources)) {
    const file = parseSource(rel);
    const records = textRecords(file);
    const calls: ts.CallExpression[] = [];
    const visit = (n: ts.Node) => {
      if (ts.isCallExpression(n) && ts.isIdentifier(n.expression)) calls.push(n);
      ts.forEachChild(n, visit);
    };
    visit(file);
    const where = (n: ts.Node) => placeOf(file, n);
    // the file's own functions that hand a command on, with what they wrap it in
    const forwarders = new Map<string, Forward>();
    const seen = new Set<ts.CallExpression>();
    for (let grew = true; grew;) {
      grew = false;
      for (const call of calls) {
        const callee = (call.expression as ts.Identifier).text;
        const outer = forwarders.get(callee) ?? (CALLERS.has(callee) ? { prefix: '', suffix: '' } : undefined);
        if (!outer || seen.has(call)) continue;
        seen.add(call);
        grew = true;
        const fn = enclosingFunction(call);
        const read = call.arguments.length ? readCommand(call.arguments[0], fn, records) : null;
        if (read && 'names' in read) for (const n of read.names) names.add(outer.prefix + n + outer.suffix);
        else if (read && fn && nameOf(fn)) {
          forwarders.set(nameOf(fn)!, { prefix: outer.prefix + read.forward.prefix, suffix: read.forward.suffix + outer.suffix });
        } else unread.push(`${where(call)} ${call.getText(file).split('\n')[0]}`);
      }
    }
    // a function that hands a command on is called in its own file, or is one of the callers
    for (const [name] of forwarders) {
      const used = calls.some((c) => (c.expression as ts.Identifier).text === name);
      if (!used && !CALLERS.has(name)) unread.push(`${rel}: ${name} hands a command on but is called only from other files`);
    }
  }
  return { names, unread };
}

interface CommandList {
  commands: string[];
  shell: string[];
}

describe('the commands the page calls', () => {
  const { names, unread } = pageCalls();
  const list = JSON.parse(fs.readFileSync(FIXTURE, 'utf8')) as CommandList;

  it('are each named where the test can read it', () => {
    expect(
      unread,
      'calls whose command is neither a text, a choice of texts, a member of a constant record of texts, nor handed on',
    ).toEqual([]);
    // the sources are read: a clean result means something
    expect(names).toContain('parser_set_rules');
    expect(names).toContain('shell:window_current_monitor');
  });

  it('are the ones tests/fixtures/page_commands.json lists', () => {
    const called = [...names];
    const commands = called.filter((n) => !n.startsWith(SHELL_PREFIX));
    const shell = called.filter((n) => n.startsWith(SHELL_PREFIX)).map((n) => n.slice(SHELL_PREFIX.length));
    expect(compareNames(list.commands, commands), 'back-end commands the page calls, against the list').toEqual(SAME_NAMES);
    expect(compareNames(list.shell, shell), 'shell services the page calls, against the list').toEqual(SAME_NAMES);
  });
});

// @vitest-environment node
import { RuleTester } from 'eslint';
import tseslint from 'typescript-eslint';
import { describe, it } from 'vitest';
import effectCleanup from './effectCleanup.js';

RuleTester.describe = describe;
RuleTester.it = it;
RuleTester.itOnly = it.only;

const tester = new RuleTester({
  languageOptions: {
    parser: tseslint.parser,
    parserOptions: { projectService: { allowDefaultProject: ['*.tsx'] }, tsconfigRootDir: import.meta.dirname },
  },
});

// what the cases call: a void-typed DOM call that really returns a Promise, subscriptions
const DECLS = `
declare function useEffect(f: () => unknown, deps?: unknown[]): void;
declare const React: { useLayoutEffect(f: () => unknown, deps?: unknown[]): void; useInsertionEffect(f: () => unknown): void };
declare const box: { scrollIntoView(o?: object): void; focus(): void };
declare function subscribe(f: () => void): () => void;
declare function load(): Promise<void>;
declare const maybeStop: (() => void) | undefined;
declare function setCount(n: number): void;
declare function stopLater(): () => void;
declare function focusBox(): void;
`;
// every case is source text for the rule to lint, never run; the invalid ones are the shapes it
// must refuse (an effect returning a Promise or a value, React's cleanup slot)
const code = (body: string) => `${DECLS}\n${body}\n`;
const filename = 'effect.tsx';

tester.run('effect-cleanup', effectCleanup, {
  valid: [
    // a block body returns nothing
    'useEffect(() => { box.scrollIntoView({ block: "nearest" }); }, []);',
    'useEffect(() => { if (!box) return; box.focus(); }, []);',
    // a cleanup written in place, or handed back from a subscription
    'useEffect(() => () => box.focus(), []);',
    'useEffect(() => subscribe(() => setCount(1)), []);',
    'useEffect(() => { const off = subscribe(() => {}); return () => off(); }, []);',
    'useEffect(() => { return maybeStop; }, []);',
    'useEffect(() => { return undefined; }, []);',
    'useEffect(() => void box.focus(), []);',
    // returns of nested functions are theirs, not the effect's
    'useEffect(() => { const f = () => 5; function g() { return load(); } setCount(f()); g(); }, []);',
    'React.useLayoutEffect(() => { const off = subscribe(() => {}); return off; }, []);',
    // an effect passed by name is read at its declaration
    'function focusNow() { box.focus(); } useEffect(focusNow, []);',
    'const watch = () => subscribe(() => setCount(1)); useEffect(watch, []);',
    'const start = function () { const off = subscribe(() => {}); return () => off(); }; useEffect(start, []);',
    'useEffect(stopLater, []);',
    'useEffect(focusBox, []);',
    // other hooks are not effects
    'declare function useMemo<T>(f: () => T, d: unknown[]): T; useMemo(() => load(), []);',
  ].map((c) => ({ name: c, code: code(c), filename })),
  invalid: [
    // the crash: the Promise Chromium returns here is called as the cleanup
    ['useEffect(() => box.scrollIntoView({ block: "nearest" }), []);', 'notCleanup'],
    ['useEffect(() => setCount(1), []);', 'notCleanup'],
    ['useEffect(() => load(), []);', 'notCleanup'],
    ['React.useInsertionEffect(() => { return 5; });', 'notCleanup'],
    ['React.useLayoutEffect(() => { if (box) return null; return () => {}; }, []);', 'notCleanup'],
    ['useEffect(async () => { await load(); }, []);', 'asyncEffect'],
    // the same shapes passed by name: the declaration in the module or scope is what runs
    ['async function startPolling() { await load(); } useEffect(startPolling, []);', 'asyncEffect'],
    ['const startPolling = async () => { await load(); }; useEffect(startPolling, []);', 'asyncEffect'],
    ['function startPolling() { return load(); } useEffect(startPolling, []);', 'notCleanup'],
    ['function C() { const scroll = () => box.scrollIntoView(); useEffect(scroll, []); }', 'notCleanup'],
    ['function count() { return 5; } useEffect(count, []);', 'notCleanup'],
    ['useEffect(load, []);', 'notCleanup'],
  ].map(([c, messageId]) => ({ name: c, code: code(c), filename, errors: [{ messageId }] })),
});

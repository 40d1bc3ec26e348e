// The frame table's publication work on 50,000 rows (filter and sort), in node,
// optionally alternating with the rules of another revision in the same process
// so both see the same machine load.
// Run: node bench/web/table-publish.mjs [--against <git revision>]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { root, webRequire } from './launch.mjs';

const { rolldown } = webRequire('rolldown');

const RULES = path.join(root, 'web/views/table/tableModel.ts');
const at = process.argv.indexOf('--against');
const against = at > 0 ? process.argv[at + 1] : null;
const out = fs.mkdtempSync(path.join(os.tmpdir(), 'velkor-table-bench-'));

async function load(tag, source) {
  const plugins = source === undefined ? [] : [{ name: 'rules-at-revision', load: (id) => (path.resolve(id) === RULES ? source : null) }];
  const b = await rolldown({ input: path.join(root, 'bench/web/tablePublishEntry.ts'), platform: 'node', plugins, logLevel: 'silent' });
  const file = path.join(out, `${tag}.mjs`);
  fs.writeFileSync(file, (await b.generate({ format: 'esm' })).output[0].code);
  return import(file);
}
const mods = [['working tree', await load('now')]];
if (against)
  mods.push([
    against,
    await load('then', execFileSync('git', ['show', `${against}:web/views/tableModel.ts`], { cwd: root, encoding: 'utf8' })),
  ]);
fs.rmSync(out, { recursive: true, force: true });

const collator = new Intl.Collator('zh');
const rowsFor = (m) =>
  Array.from({ length: 50_000 }, (_, i) =>
    m.frameRow({
      tplId: i % 3 ? 'a' : 'b',
      tplName: i % 3 ? '姿态' : '加速度',
      seq: i * 16,
      tsMs: 1_700_000_000_000 + i * 10,
      fields: [
        { id: 'roll', name: 'roll', raw: i, value: Math.sin(i) * 180, text: null },
        { id: 'pitch', name: 'pitch', raw: i, value: Math.cos(i) * 90, text: null },
      ],
    }),
  );
const cases = [
  ['filter "roll" + sort by a field', (m, rows) => m.visibleTableRows(rows, m.filterQuery('roll'), { key: 'roll', dir: -1 }, collator)],
  ['filter "12." + sort by template', (m, rows) => m.visibleTableRows(rows, m.filterQuery('12.'), { key: 'tpl', dir: 1 }, collator)],
  ['filter "roll" only', (m, rows) => m.visibleTableRows(rows, m.filterQuery('roll'), null, collator)],
  ['sort by a field only', (m, rows) => m.visibleTableRows(rows, '', { key: 'roll', dir: -1 }, collator)],
];
const data = mods.map(([, m]) => rowsFor(m));
const times = cases.map(() => mods.map(() => []));
for (let k = 0; k < 20; k++)
  cases.forEach(([, run], c) =>
    mods.forEach(([, m], v) => {
      const t0 = performance.now();
      run(m, data[v]);
      times[c][v].push(performance.now() - t0);
    }),
  );
const f = (t) => {
  t.sort((a, b) => a - b);
  return `min ${t[0].toFixed(1)} / median ${t[t.length >> 1].toFixed(1)} / p90 ${t[Math.floor(t.length * 0.9)].toFixed(1)} ms`;
};
cases.forEach(([name], c) =>
  mods.forEach(([tag], v) => console.log(`${name.padEnd(34)} ${tag.padEnd(14).slice(0, 14)} ${f(times[c][v])}`)),
);

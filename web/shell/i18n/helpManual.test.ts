// The manual's lists of panels and app actions, and its examples, against what they describe.
import { describe, expect, it } from 'vitest';
import type { HelpBlock, HelpText } from './helpManual';
import { HELP_MANUAL_ZH } from './helpManual.zh';
import { PANEL_IDS, panelTitles } from '../common/panelIds';
import { APP_ACTION_GUIDE, APP_ACTION_KINDS, DESTRUCTIVE_ACTIONS, HIGH_PRIVILEGE_ACTIONS } from '../../assistant/actions/appActions';
import { parseActionBlock } from '../../assistant/cards/actionBlocks';
import { compareNames, SAME_NAMES } from '../../tests/compareNames';
import { CHECKSUM_NAMES } from '../../views/common/ruleNames';

const plain = (t: HelpText): string =>
  typeof t === 'string' ? t : t.map((i) => (typeof i === 'string' ? i : 'b' in i ? i.b : 'code' in i ? i.code : i.kbd)).join('');

function blocksOf(title: RegExp): readonly HelpBlock[] {
  const found = HELP_MANUAL_ZH.tabs.flatMap((t) => t.sections).filter((s) => title.test(s.title));
  if (found.length !== 1) throw new Error(`the manual has ${found.length} sections titled ${title}, not one`);
  return found[0].blocks;
}

const codeOf = (blocks: readonly HelpBlock[]) => blocks.flatMap((b) => (b.kind === 'code' ? [b.text] : []));
const rowsOf = (blocks: readonly HelpBlock[]) => blocks.flatMap((b) => (b.kind === 'table' ? b.rows : []));

/** The argument keys an action's line in the assistant's rules names ("{tpl, field}" → tpl, field). */
function argKeys(kind: string): string[] {
  const args = APP_ACTION_GUIDE.find((g) => g.kind === kind)?.args ?? '';
  return [...args.matchAll(/\w+/g)].map((m) => m[0]);
}

describe('the api.app quick reference', () => {
  const blocks = blocksOf(/^脚本 api\.app\.\*/);
  const groups = rowsOf(blocks).map(([group, what]) => ({
    group: plain(group),
    names: typeof what === 'string' ? [] : what.flatMap((i) => (typeof i !== 'string' && 'code' in i ? [i.code] : [])),
  }));
  const namesIn = (mark: string) => groups.filter((g) => g.group.includes(mark)).flatMap((g) => g.names);

  it('names every app action once, and counts them in its title', () => {
    const names = groups.flatMap((g) => g.names);
    expect(compareNames(names, APP_ACTION_KINDS), 'app actions against the quick reference').toEqual(SAME_NAMES);
    expect(
      names.filter((n, i) => names.indexOf(n) !== i),
      'named twice',
    ).toEqual([]);
    const title = HELP_MANUAL_ZH.tabs.flatMap((t) => t.sections).find((s) => s.title.startsWith('脚本 api.app.*'))!.title;
    expect(title).toBe(`脚本 api.app.*（${APP_ACTION_KINDS.length} 种动作速查）`);
  });

  it('marks the actions that delete and the ones widgets and cards may not run', () => {
    expect(compareNames(namesIn('破坏性'), DESTRUCTIVE_ACTIONS), 'actions that delete against the groups marked 破坏性').toEqual(
      SAME_NAMES,
    );
    expect(compareNames(namesIn('高权限'), HIGH_PRIVILEGE_ACTIONS), 'high-privilege actions against the groups marked 高权限').toEqual(
      SAME_NAMES,
    );
  });

  it('calls only actions there are, with the arguments they read', () => {
    const calls = codeOf(blocks).flatMap((c) => [...c.matchAll(/api\.app\.(\w+)\(\{([^}]*)\}\)/g)]);
    expect(calls.length).toBeGreaterThan(0);
    for (const [, kind, args] of calls) {
      expect(APP_ACTION_KINDS, kind).toContain(kind);
      const keys = [...args.matchAll(/(\w+):/g)].map((m) => m[1]);
      expect(compareNames(keys, argKeys(kind)).notDeclared, `arguments ${kind} does not read`).toEqual([]);
    }
  });
});

describe('the action block example', () => {
  it('is a block that runs: every step an action there is, with the arguments it reads', () => {
    const [code] = codeOf(blocksOf(/velkor-action/));
    const block = parseActionBlock(code);
    expect(block.error).toBeNull();
    for (const step of block.steps) {
      expect(APP_ACTION_KINDS, step.kind).toContain(step.kind);
      expect(compareNames(Object.keys(step.args), argKeys(step.kind)).notDeclared, `arguments ${step.kind} does not read`).toEqual([]);
    }
  });
});

describe('the panel overview', () => {
  it('describes every panel of the picker, by its title', () => {
    const titles = panelTitles();
    const rows = rowsOf(blocksOf(/^面板一览/)).map(([name]) => plain(name));
    expect(
      compareNames(
        rows,
        PANEL_IDS.map((id) => titles[id]),
      ),
      'panel titles against the overview',
    ).toEqual(SAME_NAMES);
  });
});

describe('the templates’ file format', () => {
  it('names every checksum a template may check with', () => {
    const row = rowsOf(blocksOf(/^协议模板（kind = velkor-templates）/)).find(([key]) => plain(key) === 'checksum');
    const listed = /algo（([^）]*)）/.exec(plain(row![1]))![1].split('、');
    expect(
      compareNames(
        listed,
        CHECKSUM_NAMES.filter((n) => n !== 'none'),
      ),
      'the manual’s checksums against the templates’',
    ).toEqual(SAME_NAMES);
  });
});

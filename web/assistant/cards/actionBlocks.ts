// "velkor-action" blocks: the steps a block holds, whether it deletes or needs
// high privilege, and its run. Model output can be steered by device data, so
// a block holding such a step shows its steps and asks once before it runs.
// The app actions are loaded at the first run.
import { pick } from '../../shell/i18n';
import { errorText } from '../../shell/ipc/errors';
import { shell } from '../../shell/ipc/ipc';
import { isPlainObject } from '../../shell/storage';
import { DESTRUCTIVE_ACTIONS, HIGH_PRIVILEGE_ACTIONS, type AppActionKind } from '../actions/appActions';

export const MAX_ACTION_STEPS = 16;
const STEP_ERROR_MAX = 100;
const QUESTION_ARGS_MAX = 120;

export interface ActionStep {
  kind: string;
  args: Record<string, unknown>;
}

export interface ActionBlock {
  steps: ActionStep[];
  /** why there are no steps: "JSON 解析失败" or "没有可执行的动作"; null when there are */
  error: string | null;
  /** a step deletes something (the block is marked "含破坏性操作") */
  destructive: boolean;
  /** a step deletes, changes the canvas or opens or closes the link: the run asks first */
  needsConfirm: boolean;
}

export interface ActionBlockRun {
  /** false when the user declined */
  ran: boolean;
  /** one text per step, in order */
  results: string[];
}

const has = (set: ReadonlySet<AppActionKind>, kind: string) => set.has(kind as AppActionKind);

export function parseActionBlock(code: string): ActionBlock {
  let v: unknown;
  try {
    v = JSON.parse(code);
  } catch {
    return { steps: [], error: pick('JSON 解析失败', 'JSON parse failed'), destructive: false, needsConfirm: false };
  }
  const list = Array.isArray(v) ? v : isPlainObject(v) && Array.isArray(v.actions) ? v.actions : [];
  const steps: ActionStep[] = list
    .filter((s): s is Record<string, unknown> & { kind: string } => isPlainObject(s) && typeof s.kind === 'string')
    .slice(0, MAX_ACTION_STEPS)
    .map((s) => ({ kind: s.kind, args: isPlainObject(s.args) ? s.args : {} }));
  return {
    steps,
    error: steps.length ? null : pick('没有可执行的动作', 'No action to run'),
    destructive: steps.some((s) => has(DESTRUCTIVE_ACTIONS, s.kind)),
    needsConfirm: steps.some((s) => has(DESTRUCTIVE_ACTIONS, s.kind) || has(HIGH_PRIVILEGE_ACTIONS, s.kind)),
  };
}

function stepLine(s: ActionStep, i: number): string {
  const args = JSON.stringify(s.args);
  const shown = args === '{}' ? '' : ` ${args.length > QUESTION_ARGS_MAX ? `${args.slice(0, QUESTION_ARGS_MAX)}…` : args}`;
  const mark = has(DESTRUCTIVE_ACTIONS, s.kind) || has(HIGH_PRIVILEGE_ACTIONS, s.kind) ? ' ⚠' : '';
  return `${i + 1}. ${s.kind}${shown}${mark}`;
}

/** The question a run asks first: every step, the ones that delete or need privilege marked. */
export function actionBlockQuestion(steps: readonly ActionStep[]): string {
  return [
    pick(
      `这个动作块将依次执行以下 ${steps.length} 步，其中标 ⚠ 的会删除内容、改动控制页或开关连接：`,
      `This action block runs these ${steps.length} steps in order; those marked ⚠ delete, change control pages or open or close the link:`,
    ),
    '',
    ...steps.map(stepLine),
    '',
    pick('确定执行？', 'Run them?'),
  ].join('\n');
}

function stepText(data: unknown): string {
  if (data === undefined || data === null || data === '') return pick('完成', 'Done');
  return typeof data === 'string' ? data : JSON.stringify(data);
}

/**
 * Runs the steps one after another with high privilege (the user pressed the
 * button); a failing step does not stop the later ones. When a step deletes
 * or needs privilege, `confirm` (the page's question by default) is asked once.
 * The caller keeps a second press from starting a second run.
 */
export async function runActionBlock(
  block: ActionBlock,
  opts: { confirm?: (text: string) => Promise<boolean> } = {},
): Promise<ActionBlockRun> {
  if (block.needsConfirm) {
    const ask = opts.confirm ?? ((t: string) => shell.confirm(t, pick('执行动作', 'Run actions')));
    if (!(await ask(actionBlockQuestion(block.steps)).catch(() => false))) return { ran: false, results: [] };
  }
  const { runAppAction } = await import('../actions/appActions');
  const results: string[] = [];
  for (const step of block.steps) {
    try {
      const r = await runAppAction(step.kind, step.args, { highPriv: true });
      results.push(r.ok ? stepText(r.data) : `${pick('失败：', 'Failed: ')}${r.err}`);
    } catch (e) {
      const text = errorText(e);
      results.push(`${pick('失败：', 'Failed: ')}${Array.from(text).slice(0, STEP_ERROR_MAX).join('')}`);
    }
  }
  return { ran: true, results };
}

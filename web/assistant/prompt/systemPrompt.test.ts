import { describe, expect, it } from 'vitest';
import { formatRulesFor } from './formatRules';
import {
  ACTION_HARD_RULE,
  AI_SCENES,
  buildSystemPrompt,
  INSPECTION_REQUEST,
  PRELOAD_HEADING,
  PRODUCT_SUMMARY_LONG,
  PRODUCT_SUMMARY_SHORT,
  TEMPLATE_OUTPUT_SPEC,
  TOOLBOX_TEXT,
} from './systemPrompt';

const TPL = '【IMU】字段：roll';
const ROLE = '你是 Velkor+（可视化串口协议分析仪）内置的 AI 调试助手';

/** Positions of the parts in the text; -1 for a part that is absent. */
const where = (text: string, parts: string[]) => parts.map((p) => text.indexOf(p));
const inOrder = (text: string, parts: string[]) => {
  const at = where(text, parts);
  expect(
    at.every((i) => i >= 0),
    `missing: ${parts.filter((_, i) => at[i] < 0).join(' | ')}`,
  ).toBe(true);
  expect([...at].sort((a, b) => a - b)).toEqual(at);
};

describe('buildSystemPrompt', () => {
  it('starts every scene with role, summary, templates and the inspection request', () => {
    for (const scene of [...AI_SCENES, 'unknown']) {
      const text = buildSystemPrompt(scene, TPL);
      const summary = scene === 'qa' || scene === 'create' ? PRODUCT_SUMMARY_LONG : PRODUCT_SUMMARY_SHORT;
      expect(
        text.startsWith(
          `${ROLE}，面向嵌入式/机器人/航模开发者。用简体中文回答，专业、简练。\n\n软件功能速览（回答用法问题时引用对应面板名）：\n${summary}\n\n当前用户的协议模板：\n${TPL}\n\n${INSPECTION_REQUEST}`,
        ),
        scene,
      ).toBe(true);
    }
  });

  it('gives qa the toolbox, and no preload heading without preloaded kinds', () => {
    const text = buildSystemPrompt('qa', TPL);
    expect(text.endsWith(INSPECTION_REQUEST + TOOLBOX_TEXT)).toBe(true);
    expect(text).not.toContain(PRELOAD_HEADING);
    expect(text).not.toContain('【创造模式已开启');
    expect(buildSystemPrompt('qa', TPL, null, [])).toBe(text);
  });

  it('appends preloaded specs in the given order whatever the creative setting', () => {
    const text = buildSystemPrompt('qa', TPL, { enabled: false }, ['theme', 'card']);
    inOrder(text, [ACTION_HARD_RULE, '【输出工具箱】', PRELOAD_HEADING, '【velkor-theme', '【velkor-card']);
    expect(text.endsWith(`${PRELOAD_HEADING}\n\n${formatRulesFor('theme')}\n\n${formatRulesFor('card')}`)).toBe(true);
  });

  it('gives qa the creative toolbox with the permission notes in creative mode', () => {
    const off = buildSystemPrompt('qa', TPL, { enabled: true });
    inOrder(off, [
      INSPECTION_REQUEST,
      ACTION_HARD_RULE,
      '【创造模式已开启】你可以创造五类扩展：[[need:theme]]=',
      '[[need:script]]=velkor-script 行为脚本（发送权限未开启）（脚本权限未开启）。另有无需创造模式的 [[need:card]]=',
      '[[need:codec]]=velkor-codec 指令工厂自定义协议。\n创作流程：',
    ]);
    expect(off).not.toContain('【输出工具箱】');
    const on = buildSystemPrompt('qa', TPL, { enabled: true, send: true, script: true });
    expect(on).toContain('velkor-script 行为脚本。另有');
  });

  it('gives create in creative mode all five extension specs but no action rule', () => {
    const text = buildSystemPrompt('create', TPL, { enabled: true, send: true }, ['card', 'action']);
    inOrder(text, [
      INSPECTION_REQUEST,
      '【创造模式已开启 · 完整规范已加载】',
      '【velkor-theme',
      '【velkor-style',
      '【velkor-widget',
      '【velkor-panel',
      '【velkor-script',
      '选择指引：',
    ]);
    expect(text).toContain(formatRulesFor('widget', { send: true }));
    expect(text).not.toContain(ACTION_HARD_RULE);
    expect(text).not.toContain('【velkor-card');
    expect(text).not.toContain('【velkor-action');
  });

  it('gives create without creative mode, and unknown scenes, the base text alone', () => {
    const base = buildSystemPrompt('unknown', TPL);
    expect(base.endsWith(INSPECTION_REQUEST)).toBe(true);
    expect(buildSystemPrompt('create', TPL, { enabled: false }).endsWith(INSPECTION_REQUEST)).toBe(true);
    expect(buildSystemPrompt('create', TPL).endsWith(INSPECTION_REQUEST)).toBe(true);
    expect(buildSystemPrompt('toString', TPL).endsWith(INSPECTION_REQUEST)).toBe(true);
  });

  it.each([
    ['protocol', '当前任务：分析一段原始字节流，推断其帧结构。', TEMPLATE_OUTPUT_SPEC],
    ['docTemplate', '当前任务：把用户粘贴的协议文档转成协议模板。', TEMPLATE_OUTPUT_SPEC],
    ['genCommand', '当前任务：把用户的自然语言指令转成命令模板串或卡片脚本。', formatRulesFor('command')],
    ['genCard', '当前任务：把用户的自然语言描述转成控制卡片（可批量，支持组合控件）。', formatRulesFor('card')],
  ])('gives %s its task line and format text', (scene, line, format) => {
    expect(buildSystemPrompt(scene, TPL, { enabled: true }, ['theme']).endsWith(`${INSPECTION_REQUEST}\n\n${line}\n\n${format}`)).toBe(
      true,
    );
  });

  it.each(['explainBytes', 'interpret', 'analyzeCurve', 'diagnose', 'report'])('gives %s a task line only', (scene) => {
    const text = buildSystemPrompt(scene, TPL);
    const tail = text.slice(text.indexOf(INSPECTION_REQUEST) + INSPECTION_REQUEST.length);
    expect(tail).toMatch(/^\n\n当前任务：[^\n]+$/);
  });

  it('inserts an empty templates text unchanged', () => {
    expect(buildSystemPrompt('report', '')).toContain('当前用户的协议模板：\n\n\n另外，');
  });

  it('writes the template interfaces with their value lists', () => {
    expect(TEMPLATE_OUTPUT_SPEC).toContain(
      'type: "uint8" | "int8" | "uint16" | "int32" | "int16" | "uint32" | "float32" | "float64" | "ascii" | "bcd" | "bits"',
    );
    expect(
      TEMPLATE_OUTPUT_SPEC.split('\n')
        .filter((l) => l.startsWith('interface '))
        .map((l) => l.split(' ')[1]),
    ).toEqual(['Boundary', 'ChecksumCfg', 'FieldDef', 'Template']);
  });

  it('lists twelve features in the long summary and eleven panels in the short one', () => {
    expect(PRODUCT_SUMMARY_LONG.split('\n').filter((l) => l.startsWith('- '))).toHaveLength(12);
    expect(PRODUCT_SUMMARY_SHORT.split('面板速览：')[1].split('、').length).toBe(11);
  });
});

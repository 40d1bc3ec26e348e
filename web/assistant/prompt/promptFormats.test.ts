import { describe, expect, it } from 'vitest';
import { APP_ACTION_KINDS } from '../actions/appActions';
import { PANEL_IDS } from '../../shell/common/panelIds';
import { THEME_VARS } from '../../shell/common/theme';
import { THEMES, WORKSPACES } from '../../shell/settings/appSettings';
import { CHECK_ALGOS } from '../../controls/codecs/userCodecs';
import { formatRulesFor } from './formatRules';
import { FORMAT_KINDS, FORMAT_LABELS, matchFormatTriggers, needMarkerList, needSupplementText, parseNeedMarkers } from './promptFormats';

describe('format triggers', () => {
  it.each([
    ['打开曲线', ['action']],
    ['删除滑条命令换主题样式', ['action', 'card', 'command', 'theme', 'style']],
    ['加一个 LED', ['card']],
    ['加一个 led', []],
    ['做个 widget', ['widget']],
    ['做个 Widget', []],
    ['新增控制页', ['action']],
    ['新增一个控制页面', ['action']],
    ['新增一二三四五六七页', []],
    ['发一条指令，再发帧', ['command']],
    ['用指令工厂组帧', ['command', 'codec']],
    ['做一个电池电压仪表盘面板', ['card', 'panel']],
    ['每秒定时自动发送', ['script']],
    ['你好', []],
  ])('%s → %j', (text, keys) => expect(matchFormatTriggers(text)).toEqual(keys));

  it('do not let "." cross a line break', () => {
    expect(matchFormatTriggers('新增\n页')).toEqual([]);
  });
});

describe('need markers', () => {
  it('read known kinds once each, in order of first appearance', () => {
    const reply = '先看 [[ NEED : Card ]]\n[[need:card]]\n[[need:foo]]\n[[need:theme]]';
    expect(parseNeedMarkers(reply)).toEqual(['card', 'theme']);
    expect(parseNeedMarkers('[[need:]] [need:card] [[need:card1]]')).toEqual([]);
    expect(parseNeedMarkers('[[need:__proto__]] [[need:constructor]]')).toEqual([]);
  });

  it('list markers with their labels', () => {
    expect(needMarkerList(['card', 'codec'])).toBe('[[need:card]]=velkor-card 控制卡片；[[need:codec]]=velkor-codec 指令工厂自定义协议');
  });

  it('build the continuation text from the specs of the asked kinds in order', () => {
    const text = needSupplementText(['widget', 'card'], { send: true });
    expect(text.startsWith('【系统自动补充】以下是你用 [[need:xxx]] 标记请求的输出格式规范：\n\n【velkor-widget')).toBe(true);
    expect(text.indexOf('【velkor-widget')).toBeLessThan(text.indexOf('【velkor-card'));
    expect(text).toContain('（当前已授权）');
    expect(text.endsWith('\n\n请基于以上规范立即继续输出完整代码块（不要再输出 [[need:xxx]] 标记）。')).toBe(true);
  });
});

describe('format specs', () => {
  it('give every known kind a text headed by its fence language, and none to others', () => {
    for (const k of FORMAT_KINDS) {
      expect(formatRulesFor(k), k).toMatch(new RegExp(`^【velkor-${k} `));
      expect(FORMAT_LABELS[k].startsWith(`velkor-${k} `)).toBe(true);
    }
    expect(formatRulesFor('template')).toBe('');
  });

  it('follow the send and script permissions', () => {
    expect(formatRulesFor('widget', { send: false })).toContain('（当前发送权限未开启，ask/send 会失败并提示用户到设置开启）');
    expect(formatRulesFor('widget', { send: true })).not.toContain('发送权限未开启');
    expect(formatRulesFor('panel')).toContain('，发送未授权');
    expect(formatRulesFor('panel', { send: true })).toContain('，发送已授权');
    const off = formatRulesFor('script', { script: false });
    const sendLine = off.split('\n').find((l) => l.startsWith('- api.send(mode,text)'));
    expect(sendLine).toContain('（当前未开启脚本权限，若用户需求需要脚本，提示用户到设置开启）');
    expect(formatRulesFor('script', { script: true })).not.toContain('当前未开启脚本权限');
  });

  it('carry the fixed lines of the style rules', () => {
    const style = formatRulesFor('style');
    const order = [
      '视觉能力清单：',
      '面板作用域速查（稳定契约，优先使用）：',
      '约束：只作用于既有类名；不得 position:fixed 全屏覆盖、不得隐藏关闭按钮、canvas 绘制内容（曲线内部）不受 CSS 控制。',
    ];
    const at = order.map((t) => style.indexOf(t));
    expect(at.every((i) => i > 0)).toBe(true);
    expect([...at].sort((a, b) => a - b)).toEqual(at);
    expect(formatRulesFor('theme')).toContain('视觉能力清单：');
  });

  it('list every action once, with their number, and the write formats the writers accept', () => {
    const action = formatRulesFor('action');
    const kinds = [...action.matchAll(/^- (\w+)/gm)].map((m) => m[1]);
    expect(new Set(kinds)).toEqual(new Set(APP_ACTION_KINDS));
    expect(new Set(kinds).size).toBe(kinds.length);
    expect(kinds.slice(0, 3)).toEqual(['openPanel', 'applyPreset', 'setTheme']);
    expect(kinds.at(-1)).toBe('removeWidget');
    expect(action).toContain(`共 ${kinds.length} 个：`);
    expect(formatRulesFor('script')).toContain(`动作与 velkor-action 的 ${kinds.length} 个动作相同`);
    for (const body of [...action.matchAll(/```velkor-action\n(.*)\n```/g)].map((m) => m[1]))
      expect(Array.isArray(JSON.parse(body).actions)).toBe(true);
  });

  it('name the panels, workspace presets, themes and theme variables there are', () => {
    const listAfter = (text: string, lead: string, sep: string) => new Set(new RegExp(`${lead}([\\w/、-]+)`).exec(text)![1].split(sep));
    const action = formatRulesFor('action');
    expect(listAfter(action, '打开面板，panel 取 ', '/')).toEqual(new Set(PANEL_IDS));
    expect(listAfter(action, '切换工作区布局，preset 取 ', '/')).toEqual(new Set(WORKSPACES));
    expect(listAfter(action, '切换主题，theme 取 ', '/')).toEqual(new Set(THEMES));
    expect(listAfter(formatRulesFor('style'), 'data-panel 属性，取值 ', '、')).toEqual(new Set(PANEL_IDS));
    const theme = formatRulesFor('theme');
    const vars = listAfter(theme, '个主题变量：', '、');
    expect(vars).toEqual(new Set(THEME_VARS));
    expect(theme).toContain(`${vars.size} 个主题变量`);
    expect(formatRulesFor('widget')).toContain(`当前主题的 ${vars.size} 个 CSS 变量`);
  });

  it('the codec rules offer the checksums of the codec table, each once', () => {
    const line = formatRulesFor('codec')
      .split('\n')
      .find((l) => l.includes('"kind":"check"'));
    const offered = [...(line ?? '').matchAll(/"algo":((?:"[^"]+"(?: \| )?)+)/g)].flatMap((m) =>
      [...m[1].matchAll(/"([^"]+)"/g)].map((x) => x[1]),
    );
    expect(offered).toEqual(CHECK_ALGOS.map((a) => a.algo));
  });
});

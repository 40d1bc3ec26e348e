// The vocabulary through which the model asks for the exact rules of an output
// block instead of guessing them: the nine format kinds and their labels, the
// need marker, and the trigger words that include a format's rules in advance.
import { FORMAT_KINDS, formatRulesFor, type FormatKind, type PromptPermissions } from './formatRules';

export { FORMAT_KINDS, type FormatKind };

/** The kinds usable without creative mode. */
export const TOOLBOX_KINDS: readonly FormatKind[] = Object.freeze(['card', 'command', 'codec']);
/** The five extension kinds of creative mode. */
export const EXTENSION_KINDS: readonly FormatKind[] = Object.freeze(['theme', 'style', 'widget', 'panel', 'script']);

export const FORMAT_LABELS: Readonly<Record<FormatKind, string>> = Object.freeze({
  action: 'velkor-action 动作执行',
  card: 'velkor-card 控制卡片',
  command: 'velkor-command 命令库命令',
  codec: 'velkor-codec 指令工厂自定义协议',
  theme: 'velkor-theme 主题包',
  style: 'velkor-style 样式层',
  widget: 'velkor-widget 沙箱小部件',
  panel: 'velkor-panel 自定义面板',
  script: 'velkor-script 行为脚本',
});

export function isFormatKind(kind: string): kind is FormatKind {
  return Object.prototype.hasOwnProperty.call(FORMAT_LABELS, kind);
}

/** Operating the software itself. */
export const ACTION_TRIGGER_RE =
  /清空|删除|移除|去掉|打开|关闭|关掉|切(换|回|到)|应用|执行|写入|新建|新增.{0,6}(页|面板)|开启|断开|重置布局|另存|保存布局|运行|启动|弹出|收回/;

/** Searched in the user's text, case-sensitive, one entry per kind in kind order. */
export const FORMAT_TRIGGERS: readonly { key: FormatKind; re: RegExp }[] = Object.freeze([
  { key: 'action', re: ACTION_TRIGGER_RE },
  { key: 'card', re: /滑条|滑块|按钮|开关|控件|卡片|控制画布|控制面板|LED|蜂鸣|摇杆|键盘|监视器|仪表盘|一键/ },
  { key: 'command', re: /指令|命令|发(一|这|那)?[条帧]|模板串|命令库|上报|归零|置位/ },
  { key: 'codec', re: /指令工厂|自定义协议|组帧|编解码|构造协议|协议构造/ },
  { key: 'theme', re: /主题|配色|换肤|皮肤|深色模式|浅色模式/ },
  { key: 'style', re: /样式|动效|光效|流光|玻璃|圆角|字体|美化|界面风格|外观/ },
  { key: 'widget', re: /挂件|小部件|浮窗|悬浮窗|widget|桌面挂|桌宠|宠物/ },
  { key: 'panel', re: /自定义面板|新面板|做一个.{0,8}面板|添加.{0,8}面板/ },
  { key: 'script', re: /脚本|自动化|自动发送|联动|定时/ },
]);

/** "[[need:kind]]" as the model writes it, read in any letter case and spacing. */
export const NEED_MARKER_RE = /\[\[\s*need\s*:\s*([a-z]+)\s*\]\]/gi;

/** The keys of every trigger found in the text, in kind order. */
export function matchFormatTriggers(text: string): FormatKind[] {
  return FORMAT_TRIGGERS.filter((t) => t.re.test(text)).map((t) => t.key);
}

/** The known kinds named by need markers, each once, in order of first appearance. */
export function parseNeedMarkers(text: string): FormatKind[] {
  const out: FormatKind[] = [];
  for (const m of text.matchAll(NEED_MARKER_RE)) {
    const kind = m[1].toLowerCase();
    if (isFormatKind(kind) && !out.includes(kind)) out.push(kind);
  }
  return out;
}

export function needMarkerList(kinds: readonly FormatKind[]): string {
  return kinds.map((k) => `[[need:${k}]]=${FORMAT_LABELS[k]}`).join('；');
}

/** The user text of a continuation request that answers need markers. */
export function needSupplementText(kinds: readonly FormatKind[], permissions?: PromptPermissions | null): string {
  const specs = kinds.map((k) => `\n\n${formatRulesFor(k, permissions)}`).join('');
  return `【系统自动补充】以下是你用 [[need:xxx]] 标记请求的输出格式规范：${specs}\n\n请基于以上规范立即继续输出完整代码块（不要再输出 [[need:xxx]] 标记）。`;
}

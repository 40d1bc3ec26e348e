// The system message that opens every request: who the assistant is, what the
// software offers, the user's templates, the inspection request, and then the
// toolbox, creative or task text of the request's scene. Built anew each time.
import {
  CARD_FORMAT_SPEC,
  COMMAND_FORMAT_SPEC,
  formatRulesFor,
  panelFormatRules,
  scriptFormatRules,
  STYLE_FORMAT_SPEC,
  THEME_FORMAT_SPEC,
  widgetFormatRules,
  type PromptPermissions,
} from './formatRules';
import { CHECKSUM_NAMES } from '../../views/common/ruleNames';
import { EXTENSION_KINDS, needMarkerList, TOOLBOX_KINDS, type FormatKind } from './promptFormats';

export const AI_SCENES = [
  'qa',
  'create',
  'protocol',
  'docTemplate',
  'explainBytes',
  'interpret',
  'analyzeCurve',
  'genCommand',
  'genCard',
  'diagnose',
  'report',
] as const;

/** The checksums a template may name that check something, in the editor's order. */
const CHECKED_SUMS = CHECKSUM_NAMES.filter((n) => n !== 'none');

const NAMING = 'Velkor+ 是一款可视化串口协议分析仪，用于接收、解析、可视化并驱动串口与网络链路上的字节流。';

export const PRODUCT_SUMMARY_LONG = `${NAMING}
主要功能与面板：
- 数据接口：串口、TCP、UDP，串口热插拔检测，2 秒无数据判定断线并自动重连；
- 协议模板面板：帧边界三种模式（固定长度 fixedLength、长度字段 lengthField、帧尾 footer），识别位，校验 ${CHECKED_SUMS.join('、')}，字段类型 uint8 至 float64 以及 ascii、bcd、bits、csv，可设字节序、缩放、单位与识别位；
- Hex 数据流面板：实时字节流；拖选字节后在右键菜单中定义帧头、长度、校验与数据字段，并生成模板；
- 帧画布：拖拽构建帧结构，单元格扩展为字段；
- 数据表格：解码后的帧行，可导出 CSV 与 Excel；
- 2D 曲线：实时多通道曲线，时间与幅值双游标，Y 轴自动缩放，时间轴为相对秒；
- 3D 姿态：实时 Roll/Pitch/Yaw；
- 控制画布：滑条、按钮、开关、LED、蜂鸣器、监视器、摇杆、键盘卡片，以及组合多个子控件的组合卡片；指令模板支持 %.2f 等格式与 {变量} 插值；卡片脚本为 JavaScript 子集（send、get、set、delay_ms、beep、log、waitParse、repeat）；
- 命令库：分组树，命令可带脚本，可拖拽排序；
- 指令工厂：内置 WIT、ANO V7、Modbus RTU 编解码，以及由段（固定字节、变量、长度、校验）组成的用户自定义协议；
- 图传面板：TCP 与 UDP 网络视频流；
- 变量系统：变量绑定启用模板的字段，收到帧时更新。
术语：帧头=headerBytes，长度字段=lengthField 模式（lengthOffset/lengthSize/lengthEndian/lengthAdjust），识别位=帧内用于区分帧型的固定字节。`;

export const PRODUCT_SUMMARY_SHORT = `${NAMING}面板速览：${[
  '协议模板（帧边界/校验/字段）',
  'Hex 数据流（字节流与选区）',
  '帧画布（拖拽构建帧结构）',
  '数据表格（解码后的帧行）',
  '2D 曲线（实时通道与游标）',
  '3D 姿态（Roll/Pitch/Yaw）',
  '控制画布（滑条/按钮/开关/LED 等卡片与组合卡片）',
  '命令库（分组树与脚本）',
  '指令工厂（多种协议的组帧）',
  '图传（网络视频）',
  '变量系统（绑定模板字段，自动更新）',
].join('、')}。`;

export const INSPECTION_REQUEST =
  '另外，你在回答用户问题的同时，请顺带以资深测试工程师视角审视用户的操作场景与描述中反映的本软件链路是否合理有效、功能是否完善；若发现疑似 BUG、体验问题或功能缺口，在回答末尾用一小节「巡检发现」简明列出（没有就不列）。';

export const TEMPLATE_OUTPUT_SPEC = `输出格式要求：
1. 先简要说明分析过程；
2. 用 Markdown 表格列出所有候选帧结构，列为：编号/帧头/长度方式/字段划分/字节序/校验/置信度；
3. 对最可信的候选输出一个 velkor-template 代码块，内容为单个模板 JSON 对象（不是数组），符合以下接口声明：
interface Boundary { mode: "fixedLength" | "lengthField" | "footer"; headerBytes: number[]; fixedLength?: number | null; lengthOffset?: number | null; lengthSize?: number | null; lengthEndian?: "little" | "big" | null; lengthAdjust?: number | null; footerBytes?: number[] | null; maxLength: number }
interface ChecksumCfg { algo: ${['none', ...CHECKED_SUMS].map((n) => `"${n}"`).join(' | ')}; coverageStart: number; coverageEnd: number; endian: "little" | "big" }（coverageEnd 为负数表示从帧尾回退，如 -1 表示不含最后 1 字节）
interface FieldDef { name: string; role: "header" | "addr" | "id" | "seq" | "length" | "data" | "payload" | "checksum" | "footer"; offset: number; type: "uint8" | "int8" | "uint16" | "int32" | "int16" | "uint32" | "float32" | "float64" | "ascii" | "bcd" | "bits"; endian: "little" | "big"; size?: number | null; scale?: number | null; unit?: string | null }
interface Template { name: string; boundary: Boundary; checksum: ChecksumCfg | null; fields: FieldDef[] }
约束：帧头/校验字节等已知字节不要建 data 字段覆盖；lengthAdjust = 帧总长 - 长度字段的值；仅依据给出的字节证据推断，不要编造。`;

export const ACTION_HARD_RULE =
  '【动作执行硬规则】当用户要求操作软件本身（清空、删除、打开面板、切换布局或主题、打开或关闭连接、写入配置、管理小部件浮窗等）时，必须输出一个 velkor-action 代码块直接完成，不得只给出手动操作步骤。格式：{"actions":[{"kind":"动作名","args":{…}}]}，用户确认后逐个执行。输出破坏性动作（clearPage、removeCard、removeProtocol、removeCommand、removeCodec、removeWidget）前必须先说明其后果。只有用户明确要求执行操作时才输出该代码块；用户询问「怎么做」时正常回答即可。';

export const TOOLBOX_TEXT = `\n\n${ACTION_HARD_RULE}\n\n【输出工具箱】你可以直接输出可写入软件的代码块（用户确认后写入，无需创造模式）：${needMarkerList(TOOLBOX_KINDS)}。\n规则：需要输出某格式前，在回复中单独一行输出对应的 [[need:格式名]] 标记并停止输出，系统会自动补充该格式的完整规范，然后你继续完成代码块。不要凭记忆猜测格式细节。用户只是提问/闲聊时不要输出任何标记。`;

export function creativeToolboxText(send: boolean, script: boolean): string {
  const notes = `${send ? '' : '（发送权限未开启）'}${script ? '' : '（脚本权限未开启）'}`;
  return `\n\n${ACTION_HARD_RULE}\n\n【创造模式已开启】你可以创造五类扩展：${needMarkerList(EXTENSION_KINDS)}${notes}。另有无需创造模式的 ${needMarkerList(TOOLBOX_KINDS)}。\n创作流程：理解需求 → 必要时用一句话澄清 → 输出 [[need:格式名]] 标记并停止输出 → 系统自动补充该格式完整规范 → 你继续完成代码块 → 简述安装与使用方法。不要凭记忆猜测格式细节。用户确认权限后才会安装；同类可组合输出（如 theme+widget）。`;
}

export function creativeFullRules(permissions?: PromptPermissions | null): string {
  const send = permissions?.send === true;
  const script = permissions?.script === true;
  const specs = [THEME_FORMAT_SPEC, STYLE_FORMAT_SPEC, widgetFormatRules(send), panelFormatRules(send), scriptFormatRules(script)];
  return `\n\n【创造模式已开启 · 完整规范已加载】你可以为用户创造扩展（回复中用代码块输出，用户确认权限后才会安装）。引导式创作流程：理解需求 → 必要时用一句话澄清 → 输出扩展代码块 → 简述安装与使用方法 → 邀请用户反馈迭代。全部格式规范如下：\n${specs.join('\n\n')}\n\n选择指引：改配色→theme；改风格/动效→style；小浮窗→widget；大面积常驻→panel；需要逻辑联动/自动化→script。同类可组合（如 theme+widget 一起输出）。`;
}

export const PRELOAD_HEADING = '【已预载的格式规范（可直接输出代码块，无需再输出 [[need:xxx]] 标记）】';

/** The nine task scenes: their task line and the format text that follows it. */
const TASKS: Readonly<Record<string, { line: string; format?: string }>> = {
  protocol: { line: '当前任务：分析一段原始字节流，推断其帧结构。', format: TEMPLATE_OUTPUT_SPEC },
  docTemplate: { line: '当前任务：把用户粘贴的协议文档转成协议模板。', format: TEMPLATE_OUTPUT_SPEC },
  explainBytes: {
    line: '当前任务：按当前模板逐字节解释一段选中的字节（若在帧内，指出所属模板、字段偏移、解析值；不在帧内则按候选帧头/常见协议推测）。输出逐字节或逐字段的对照说明。',
  },
  interpret: {
    line: '当前任务：根据提供的最近帧字段值样本，用自然语言概括设备状态与数据特征（数值范围、趋势、抖动），发现异常（越界、突变、周期异常）要指出。不要复述原始数据。',
  },
  analyzeCurve: {
    line: '当前任务：根据提供的各通道统计特征（均值/极值/趋势斜率/周期估计），总结信号特征，诊断振荡/噪声/漂移，并给出采样率与滤波建议。',
  },
  genCommand: { line: '当前任务：把用户的自然语言指令转成命令模板串或卡片脚本。', format: COMMAND_FORMAT_SPEC },
  genCard: { line: '当前任务：把用户的自然语言描述转成控制卡片（可批量，支持组合控件）。', format: CARD_FORMAT_SPEC },
  diagnose: {
    line: '当前任务：结合用户提供的连接状态与统计信息、以及用户对问题的描述，给出结构化排查清单（按可能性排序，每项含判断依据与操作步骤）。结合实际状态给针对性判断（如端口已连接但 0 字节接收 → 怀疑接线/TX）。',
  },
  report: {
    line: '当前任务：根据提供的会话汇总信息，生成一份 Markdown 调试报告（连接配置、启用协议、字段清单、数据统计、异常事件、结论与建议），可直接存档。',
  },
};

function baseText(scene: string, templatesText: string): string {
  const summary = scene === 'qa' || scene === 'create' ? PRODUCT_SUMMARY_LONG : PRODUCT_SUMMARY_SHORT;
  return [
    '你是 Velkor+（可视化串口协议分析仪）内置的 AI 调试助手，面向嵌入式/机器人/航模开发者。用简体中文回答，专业、简练。',
    `软件功能速览（回答用法问题时引用对应面板名）：\n${summary}`,
    `当前用户的协议模板：\n${templatesText}`,
    INSPECTION_REQUEST,
  ].join('\n\n');
}

/**
 * The system message of a request. `templatesText` goes in unchanged; absent
 * permissions count as all off and absent preloaded kinds as none.
 */
export function buildSystemPrompt(
  scene: string,
  templatesText: string,
  permissions?: PromptPermissions | null,
  preloaded?: readonly FormatKind[] | null,
): string {
  const enabled = permissions?.enabled === true;
  const base = baseText(scene, templatesText);
  if (scene === 'create' && enabled) return base + creativeFullRules(permissions);
  if (scene === 'qa') {
    const toolbox = enabled ? creativeToolboxText(permissions?.send === true, permissions?.script === true) : TOOLBOX_TEXT;
    const kinds = preloaded ?? [];
    const pre = kinds.length ? `\n\n${PRELOAD_HEADING}${kinds.map((k) => `\n\n${formatRulesFor(k, permissions)}`).join('')}` : '';
    return base + toolbox + pre;
  }
  const task = Object.prototype.hasOwnProperty.call(TASKS, scene) ? TASKS[scene] : undefined;
  if (!task) return base;
  return `${base}\n\n${task.line}${task.format ? `\n\n${task.format}` : ''}`;
}

// The rules of the assistant's output blocks as the model reads them. The
// block writers accept exactly these shapes: a shape changed here is changed
// in the writer that applies the block too. The actions, panels and theme
// variables named here come from where they are declared.
import { APP_ACTION_GUIDE } from '../actions/appActions';
import { PANEL_IDS } from '../../shell/common/panelIds';
import { THEME_VARS } from '../../shell/common/theme';
import { CHECK_ALGOS } from '../../controls/codecs/userCodecs';

/** The nine kinds of output block whose rules the model can ask for. */
export const FORMAT_KINDS = ['action', 'card', 'command', 'codec', 'theme', 'style', 'widget', 'panel', 'script'] as const;
export type FormatKind = (typeof FORMAT_KINDS)[number];

/** From the settings aiCreativity, aiWidgetSend and aiScript; absent members count as off. */
export interface PromptPermissions {
  enabled?: boolean;
  send?: boolean;
  script?: boolean;
}

const FENCE = '```';
const block = (lang: string, body: string) => `${FENCE}${lang}\n${body}\n${FENCE}`;

const ACTION_COUNT = APP_ACTION_GUIDE.length;
const actionLines = APP_ACTION_GUIDE.map(
  (a) => `- ${a.kind}${a.args ? ` ${a.args}` : ''}：${a.destructive ? '【破坏性】' : ''}${a.note}`,
).join('\n');

export const ACTION_FORMAT_SPEC = `【velkor-action 动作执行格式】
输出一个 velkor-action 代码块，内容为 {"actions":[…]}，每个动作写作 {"kind":"动作名","args":{…}}。用户在对话中点击「执行」后，动作依次运行并逐条显示结果；可用动作与脚本接口 api.app 相同，共 ${ACTION_COUNT} 个：
${actionLines}
示例一（清空控制画布）：
${block('velkor-action', '{"actions":[{"kind":"clearPage","args":{}},{"kind":"toast","args":{"msg":"控制画布已清空"}}]}')}
示例二（打开 2D 曲线并切换为深海蓝主题）：
${block('velkor-action', '{"actions":[{"kind":"openPanel","args":{"panel":"plot2d"}},{"kind":"setTheme","args":{"theme":"navy"}}]}')}`;

export const CARD_FORMAT_SPEC = `【velkor-card 控制卡片格式】
输出一个 velkor-card 代码块：批量时为 {"cards":[…]}，单张时为一个卡片对象。
卡片字段：type 取 "slider" | "button" | "switch" | "led" | "buzzer" | "monitor" | "group" | "custom"；name 名称；x、y、w、h 位置与尺寸（如 0、0、2、1）；template 发送模板（如 "CMD:%.2f"，支持 printf 占位符或 {变量名} 插值）；script 可选的 JavaScript 脚本；unit 可选单位；sendMode 取 "ascii" | "hex"。
${block('velkor-card', '{"type":"slider","name":"电机转速","x":0,"y":0,"w":2,"h":1,"template":"CMD:%.2f","unit":"rpm","sendMode":"ascii"}')}
布局规则：
- x、y 可省略，省略时卡片从左上角起按行从左到右排布，放不下时换行；
- 建议尺寸：slider 2×1，button、switch、led 1×1，monitor 2×2，group 2×3，custom 3×3 起；
- 批量时所有卡片都放进 cards（六个电机滑条就是六个条目），名称清晰，模板按序编号（MOTOR1、MOTOR2、…）；
- 要整齐排列时显式给出 x、y：画布默认 12 列，下一张卡片的 x = 上一张的 x + w。
组合卡片（type "group"）：children 数组，最多 8 项，每项 {kind: "slider" | "button" | "switch" | "monitor" | "led", label, template（slider、button）, min: 0, max: 100, step: 1（示例值）, templates: [关闭指令, 打开指令]（switch）, varName（monitor、led）}；一张卡片需要容纳多个控件时使用。
自定义卡片（type "custom"）：{type, name, w: 3, h: 3, html}，html 为一个完整、自包含的 HTML 文档（内联 CSS 与 JavaScript）。它运行在无网络、无法访问主窗口文档的沙箱框架中，注入与小部件相同的 window.velkor 接口：velkor.onSnap(cb) 与 velkor.snap() 读取实时字段，velkor.send(text,mode?) 受发送权限控制，velkor.app(kind,args)，velkor.onChat(cb)；不要手写 postMessage 代码；win 窗口控制对卡片无效；每页最多 8 张自定义卡片；仅当预置控件做不到想要的外观或功能时使用。`;

export const COMMAND_FORMAT_SPEC = `【velkor-command 命令格式】
输出一个 velkor-command 代码块，内容为一条命令：
${block('velkor-command', '{"name":"归零","template":"ZERO\\r\\n","sendMode":"ascii","script":"","scriptEnabled":false}')}
字段：name 名称；template 模板串或十六进制；sendMode 取 "ascii" | "hex"；script 可选的 JavaScript 脚本；scriptEnabled 是否启用脚本。多条命令写作 {"commands":[…]} 或直接写成数组。命令会写入命令库分组「AI 生成」。
模板语法：printf 占位符 %d、%.2f 按顺序填入输入值；或用 {变量名} 引用实时变量，可带格式 {name:d}、{name:.2f}。
脚本为 JavaScript 子集，可用 send(text,mode?)、delay_ms(ms)、get(name)、set(name,v)、beep(freq,ms)、log(text)、waitParse(fieldName,timeoutMs)、repeat(n,fn)。`;

// the codec's checksums as the codec table has them, the one list the block writer accepts
const CODEC_CHECK_CHOICES = CHECK_ALGOS.map((a) => JSON.stringify(a.algo)).join(' | ');

export const CODEC_FORMAT_SPEC = `【velkor-codec 指令工厂自定义协议格式】
输出一个 velkor-codec 代码块，内容为 {"name":名称,"note":一句话说明,"segs":[…]}，segs 按帧内顺序排列，共四种段：
- {"kind":"fixed","label":"帧头","bytes":"AA 55"}：固定字节，bytes 为空格分隔的十六进制；
- {"kind":"var","name":变量名,"type":"u8" | "u16" | "u32" | "s16" | "s32" | "f32" | "ascii","le":true 表示小端,"def":默认值（数字或十六进制文本）}：变量段，ascii 按 UTF-8 编码；
- {"kind":"len"}：长度段，自动填入从该段之后到帧尾的字节数（不含校验段），最大 255；
- {"kind":"check","algo":${CODEC_CHECK_CHOICES},"be":false}：校验段，be 为 true 表示校验值大端；ano-scac 为 ANO V7 的 SC、AC 两字节和校验。
规则：至少 2 个段；最多一个校验段，且不能放在第一个；变量名不能重复；帧头用 fixed 段表示。
安装后会出现在指令工厂的「自定义协议」中，可由输入值构造包含校验在内的完整帧。`;

export const VISUAL_CAPABILITIES = `视觉能力清单：
- 动效：@keyframes 关键帧动画（呼吸、流光扫过、渐变漂移），transition 过渡，:hover 微交互；数据区域上不要放常驻的高开销动画；
- 光效：box-shadow 内外发光，渐变高光描边，color-mix 半透明叠加；
- 液态玻璃：backdrop-filter 模糊 + 半透明面板色 + 1px 内高光描边；
- 纹理：repeating-linear-gradient、radial-gradient、conic-gradient 等 CSS 渐变，或以 data: 地址内联的小 SVG；禁止引用外部地址的图片（离线时会失效）；
- 分面板主题：按下面的面板作用域为单个面板单独设定风格。
缓动：与设计语言一致，黏土或弹性风格可用回弹曲线如 cubic-bezier(0.34,1.56,0.64,1)，其余用 ease-out 或 ease-in-out，图表区域绝不回弹。
密度：数据密集的面板 hexview、table、plot2d、framecanvas 保持小圆角（不超过 6px）与高信息密度，大圆角与内阴影只用于装饰区域；「紧凑版」只通过面板作用域收紧这些面板的间距与圆角。`;

export const PANEL_SCOPE_GUIDE = `面板作用域速查（稳定契约，优先使用）：
- 每个面板的根元素带 data-panel 属性，取值 ${PANEL_IDS.join('、')}；面板级规则一律以它为前缀，如 [data-panel="plot2d"] .plot-bar；
- 面板内容容器：[data-panel=x] .dv-content-container；
- 旧类名仍然有效：协议模板 .tpl-panel，属性 .props-panel，Hex 数据流 .hexview，数据表格 .tbl，2D 曲线 .plot，3D 姿态 .view3d，控制画布 .ctl（命令库在其 .ctl-side），帧画布 .fc-root，控制台 .console（快捷命令栏 .qk-*），图传 .video-panel；
- 通用内部结构：工具栏 *-bar，内容 *-body，状态栏 *-status；
- 扩展面板、小部件与自定义卡片是沙箱框架，样式层作用不到它们，它们通过主题桥接收 CSS 变量。`;

export const THEME_FORMAT_SPEC = `【velkor-theme 主题包格式】
输出一个 velkor-theme 代码块，内容为 JSON 对象 {"name":名称,"desc":一句话说明,"vars":{CSS 变量: 值},"css":可选的全局 CSS}。
vars 的键为 ${THEME_VARS.length} 个主题变量：${THEME_VARS.join('、')}；值为合法的 CSS 颜色或阴影（可用 color-mix 与渐变）；对比度必须足够，整体协调。
css 字段用于视觉表达：
${VISUAL_CAPABILITIES}`;

export const STYLE_FORMAT_SPEC = `【velkor-style 样式层格式】
输出一个 velkor-style 代码块，内容为纯 CSS（不是 JSON），可以重新设计任何既有类名的样式。
${VISUAL_CAPABILITIES}
${PANEL_SCOPE_GUIDE}
约束：只作用于既有类名；不得 position:fixed 全屏覆盖、不得隐藏关闭按钮、canvas 绘制内容（曲线内部）不受 CSS 控制。`;

const askLine = (send: boolean) =>
  `- velkor.ask("问题")：向 AI 助手提问，回答通过 onChat 流式返回${send ? '（当前已授权）' : '（当前发送权限未开启，ask/send 会失败并提示用户到设置开启）'}`;

function widgetInterface(send: boolean): string {
  return `- velkor.onSnap(cb) 返回取消订阅函数；cb({status, port, fields: {字段名: 最新值}}) 会立即以最新值调用一次；velkor.snap() 同步读取；
- velkor.onChat(cb)：cb({phase, reasoningTail, textTail, ts, error})，phase 为 "thinking" | "streaming" | "idle" | "error"，reasoningTail 为推理文本的末尾（最多 600 字），textTail 为回答文本的末尾；velkor.chat() 同步读取；
${askLine(send)}；
- velkor.send(text,mode?)：在当前连接上发送（Promise，受发送权限控制）；velkor.app(kind,args)：执行应用动作，如 openPanel、setTheme、writeCommand、listWidgets（Promise）；velkor.toast(msg)：显示提示；
- velkor.onKey(cb)：按键事件 {kind: "keydown" | "keyup", key, code, ctrlKey, shiftKey, altKey}；获得焦点的桌面小部件窗口接收全部按键，应用内浮窗在鼠标悬停其上且主窗口没有输入框获得焦点时接收；
- velkor.onCursor(cb)：cb({x, y})，鼠标相对组件的位置；velkor.screen() 返回 {w, h}，屏幕或视口尺寸；
- velkor.resize(h) 设置高度；velkor.perms() 返回 {send}；
- velkor.broadcast(topic, data) 发给其他所有沙箱组件（跨窗口，最多 60 KB）；velkor.onBroadcast((topic, data, fromId) => …) 接收；
- velkor.speak(text,{rate?,pitch?,lang?}) 用系统语音合成朗读（Promise）；velkor.speechStop() 停止；
- 主题桥：宿主把当前主题的 ${THEME_VARS.length} 个 CSS 变量与 data-theme 属性放在组件根元素上，并实时跟随主题变化；颜色一律使用 var(--accent) 等变量，不要写死；velkor.onTheme(cb)：cb({vars, theme})；
- velkor.win：menu()、close()、popOut()（弹出为独立桌面窗口）、moveTo(x, y)、moveBy(dx, dy)、resizeTo(w, h)、top(on)（置顶）、through(on)（鼠标穿透，60 秒后自动恢复）、get()（Promise，返回 {x, y, w, h}）；宿主会把移动后的窗口保持在屏幕内；
- 右键菜单：velkor.menu.define([{id,label,danger?,checked?,disabled?,sep?,children?}]) 替换默认菜单（children 为子菜单）；velkor.menu.define("名字", items, {system:false}) 注册具名菜单，velkor.menu.show("名字",x,y) 打开，menu.setDefault("名字") 设为右键默认菜单；velkor.onMenu((id, menu) => …) 接收点击；velkor.menu.off() 关闭自动右键菜单。`;
}

export function widgetFormatRules(send: boolean): string {
  return `【velkor-widget 沙箱小部件格式】
输出一个 velkor-widget 代码块，内容为单个自包含的 HTML 文档（内联 CSS 与 JavaScript），运行在无网络、无法访问主窗口文档的沙箱框架中。系统会注入全局对象 window.velkor，直接使用即可，不要手写 postMessage 代码。小部件、自定义面板与自定义卡片共用以下接口：
${widgetInterface(send)}
【无边框形态】在文档 head 中放 <meta name="velkor:chrome" content="none"> 即得到无标题栏、背景透明的窗口；页面此时给 html 与 body 设置透明背景，只绘制内容本身。用户在空白处按下时由宿主拖动窗口（button、input 与 [data-nodrag] 元素除外），右键菜单也由宿主显示；小部件不要自己实现拖动，右键交互只通过 velkor.menu 完成（仅在 menu.off() 之后才监听 contextmenu），也不要在框架内绘制菜单弹层。
交互创意：用 onChat 做思考与打字效果；在输入框中提问；用 onSnap 随数据变化表情；用 onCursor 让眼睛跟随鼠标；按键互动；用 win.moveTo、moveBy 缓慢游走；用 screen() 与 win.get() 贴边停靠；自定义菜单动作；呼吸与眨眼动画。
其他要求：适应数据流（字段是动态的）；使用内联样式；在浅色与深色主题下都清晰可读。典型用途：状态面板、虚拟摇杆、快捷指令板、报警灯、无边框通知、可互动的桌面宠物。`;
}

export function panelFormatRules(send: boolean): string {
  return `【velkor-panel 自定义面板格式】
HTML 格式与 window.velkor 接口和小部件相同（onSnap、onChat、ask、send、app、onKey、onCursor、resize）${send ? '，发送已授权' : '，发送未授权'}，但输出为一个 velkor-panel 代码块。安装后注册为可停靠面板：出现在工具栏的「+ 面板」中，可拖入工作区，并随布局保存。适合大面积常驻的可视化，如仪表盘、多值监视器；也可以通过 onChat 跟随 AI 助手的状态。`;
}

export function scriptFormatRules(script: boolean): string {
  return `【velkor-script 行为脚本格式（高权限）】
输出一个 velkor-script 代码块，内容为纯 JavaScript（不是 HTML），在主窗口中运行；第一行为注释 "// 名称"，写明脚本名称。注入的 api 对象：
- api.getField(字段名) 返回最新值；api.listFields() 返回字段名列表；
- api.onFrame(cb)：每帧调用 cb({字段: 值})，返回取消订阅函数；
- api.send(mode,text)：发送数据，受全局发送权限限制，失败时 reject${script ? '' : '（当前未开启脚本权限，若用户需求需要脚本，提示用户到设置开启）'}；
- api.toast(msg) 在右下角显示提示；api.getInfo() 返回 {status, port, fields}；
- api.onChat(cb)：cb({phase: "thinking" | "streaming" | "idle" | "error", reasoningTail, textTail})，返回取消订阅函数；api.ask("问题") 向 AI 助手提问（回答通过 onChat 返回，受发送权限控制）；
- api.app：每个动作一个方法，参数为对象，用于操作软件，返回 Promise<{ok, data?, err?}>；动作与 velkor-action 的 ${ACTION_COUNT} 个动作相同，写入类动作的 json 为对应代码块格式的 JSON 字符串；删除与清空类动作会以提示告知；removeWidget 为【破坏性】动作。
约束：不得使用 fetch、XMLHttpRequest、localStorage 或 window.location；监听器在脚本返回的清理函数中释放，脚本停止时调用该函数；异常会被捕获并显示。
${block('velkor-script', '// 温度报警\nconst off = api.onFrame((f) => {\n  if (f.temp > 80) api.toast("温度过高：" + f.temp);\n});\nreturn () => off();')}`;
}

/** The rules of one output format; no text for a kind without a label. */
export function formatRulesFor(kind: FormatKind | string, permissions?: PromptPermissions | null): string {
  const send = permissions?.send === true;
  const script = permissions?.script === true;
  switch (kind as FormatKind) {
    case 'action':
      return ACTION_FORMAT_SPEC;
    case 'card':
      return CARD_FORMAT_SPEC;
    case 'command':
      return COMMAND_FORMAT_SPEC;
    case 'codec':
      return CODEC_FORMAT_SPEC;
    case 'theme':
      return THEME_FORMAT_SPEC;
    case 'style':
      return STYLE_FORMAT_SPEC;
    case 'widget':
      return widgetFormatRules(send);
    case 'panel':
      return panelFormatRules(send);
    case 'script':
      return scriptFormatRules(script);
    default:
      return '';
  }
}

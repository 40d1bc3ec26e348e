// The built-in manual in Chinese. The manual speaks Chinese whatever the
// interface language, so this is its only text; a manual in another language
// would be another file holding a `HelpManual`.
import type { HelpInline, HelpManual } from './helpManual';

/** The keys table: key, what it does. */
export const HELP_KEYS: readonly (readonly [string, string])[] = [
  ['Ctrl+F', 'Hex 数据流搜索（Esc 关闭）'],
  ['Ctrl+K', 'AI 助手浮窗开关'],
  ['Ctrl+Z / Ctrl+Y', '协议编辑撤销 / 重做（全局 50 步）'],
  ['← / →', '帧画布上一帧 / 下一帧'],
  ['Esc', '取消框选 / 关闭菜单'],
  ['左键拖拽', 'Hex/帧画布框选定义字段'],
  ['右键', '帧画布：字段/帧头/帧尾/簇 菜单；曲线区：更多设置'],
  ['双击', '帧画布帧头/帧尾直接打开编辑框'],
  ['拖拽图例', '把字段拖到 2D 曲线区直接开线'],
  [
    '#safe / --safe-mode',
    '安全模式：地址末尾加 #safe 后刷新，或以 --safe-mode 启动程序，不加载任何扩展的样式、主题与脚本，便于修复或删除出错的扩展',
  ],
];

/**
 * The quick reference of the app actions a script calls as `api.app.<name>`: group, what its
 * actions do, their names. A group marked "高权限" is refused to widgets and cards, one marked
 * "破坏性" deletes; the section's title counts the names.
 */
const HELP_ACTION_GROUPS: readonly (readonly [string, string, readonly string[]])[] = [
  ['面板、布局与主题', '打开面板、切换工作区预设、切换主题', ['openPanel', 'applyPreset', 'setTheme']],
  ['查询', '列出协议模板、命令库与控制卡片', ['listProtocols', 'listCommands', 'listCards']],
  ['2D 曲线通道', '把字段加为通道、清空全部通道', ['addChannel', 'clearChannels']],
  [
    '写入',
    '写入控制卡片、指令、协议模板与指令工厂协议（json 为对应代码块内容的 JSON 文本）',
    ['writeCard', 'writeCommand', 'writeTemplate', 'writeCodec'],
  ],
  ['控制页（高权限）', '按名称修改卡片、新建控制页', ['patchCard', 'addPage']],
  [
    '删除（破坏性 · 高权限）',
    '清空当前控制页，按名称删除卡片、协议模板、指令、指令工厂协议或小部件；完成后弹出提示，在动作块中标红并先确认',
    ['clearPage', 'removeCard', 'removeProtocol', 'removeCommand', 'removeCodec', 'removeWidget'],
  ],
  ['连接（高权限）', '打开与关闭当前连接（还需在 设置 → AI 服务 开启「允许发送数据」）', ['openPort', 'closePort']],
  ['小部件', '列出小部件、打开与关闭应用内浮窗、弹出为桌面窗口', ['listWidgets', 'openWidget', 'closeWidget', 'popWidget']],
  ['提示', '在右下角显示一条提示', ['toast']],
];

const HELP_ACTION_COUNT = new Set(HELP_ACTION_GROUPS.flatMap(([, , names]) => names)).size;

/** "a、b、c" with every name marked as code. */
function codeList(names: readonly string[]): HelpInline[] {
  return names.flatMap((name, i) => (i ? ['、', { code: name }] : [{ code: name }]));
}

export const HELP_MANUAL_ZH: HelpManual = {
  title: '帮助与入门',
  doneText: '开始使用',
  foldText: '折叠',
  unfoldText: '展开',
  tabs: [
    {
      key: 'start',
      label: '快速入门',
      lead: [{ b: 'Velkor+' }, ' 是可视化串口协议分析仪：定义协议 → 自动筛选有效帧 → 在干净数据上查看/绘图/控制。'],
      sections: [
        {
          title: '五步上手',
          blocks: [
            {
              kind: 'ol',
              items: [
                ['在标题栏选择数据接口（串口、TCP 客户端、TCP 服务端、UDP），在工具栏设置参数后点 ', { code: '连接' }, '。'],
                ['在协议模板面板点 ', { code: '＋ 预设' }, ' 导入协议（例如 ANO V7、WIT），或点 ', { code: '＋ 新建' }, ' 自己画一个。'],
                ['没有设备时点 ', { code: '启动演示源' }, '，它会产生混合协议的数据流，可以直接练手。'],
                '帧画布逐帧显示字节（绿色=字段、橙=帧头、粉=校验），鼠标悬停查看数值。',
                '点字段图例上的眼睛，把它画到 2D 曲线；数据表格逐帧列出全部帧。',
              ],
            },
          ],
        },
        {
          title: '自己定义协议（零代码）',
          blocks: [
            {
              kind: 'ul',
              items: [
                ['在帧画布上拖拽框选字节格，右键选择 ', { code: '定义为字段' }, '。'],
                '字段有名称、角色、类型与缩放，可锁定、删除和再次编辑。',
                '帧头、帧尾字节可以修改或去掉（无帧头的逗号文本帧也支持）。',
                ['画布左上角的 ', { code: '💾 保存' }, ' 立即应用并保存模板。'],
              ],
            },
          ],
        },
        {
          title: '网络接口（TCP / UDP）',
          blocks: [
            {
              kind: 'ul',
              items: [
                'TCP 客户端：连接对端的地址与端口，连接断开后会自动重连。',
                ['TCP 服务端：在 ', { code: '本地端口' }, ' 上监听，新设备接入会替换旧连接。'],
                ['UDP：', { code: '本地端口' }, ' 是设备发往的端口，', { code: '远程地址' }, ' 是发送时默认的对端。'],
                '网络数据与串口数据走同一条解析、绘图与控制通路。',
                '首次监听端口时，如果本机启用了防火墙（如 ufw、firewalld 或 nftables 规则），需要先放行该端口，局域网里的设备才能连进来；本机自测不受影响。',
                '远程地址填 127.0.0.1 即发往本机，可用于自测。',
                ['发送前状态栏应显示 ', { code: '已连接 地址' }, '。'],
              ],
            },
          ],
        },
        {
          title: 'AI 助手',
          blocks: [
            {
              kind: 'ul',
              items: [
                ['先在 ', { code: '设置 → AI 服务' }, ' 中配置服务。'],
                [
                  { kbd: 'Ctrl+K' },
                  ' 或标题栏的星形按钮打开浮窗；浮窗可移动、缩放、缩成角落气泡，也可 ',
                  { code: '停靠为面板' },
                  ' 后再弹出。',
                ],
                ['在 Hex 选区上 ', { code: 'AI 识别协议' }, '，得到带置信度的候选帧结构，点 ', { code: '写入协议模板' }, ' 即可使用。'],
                '解读数据、分析曲线。',
                ['生成指令和卡片：', { code: '加入命令库' }, '、', { code: '临时发送' }, '、', { code: '写入控制画布' }, '。'],
                '输入框上方勾选要发送的上下文（AI 只看你授权的内容）。',
              ],
            },
          ],
        },
        {
          title: '控制台与快捷指令',
          blocks: [
            {
              kind: 'ul',
              items: [
                '发送框上方的快捷指令条：左键点击发送，悬停预览内容（自动识别 Hex、文本或脚本）。',
                [
                  '指令工厂提供 WIT 寄存器、ANO V7 触发与参数、Modbus RTU 和校验工具；',
                  { code: '＋ 新建自定义协议' },
                  ' 可视化地拼出固定字节、可变字段与校验段。',
                ],
                [{ code: '存为指令' }, ' 把指令放进命令库，再从命令库拖到控制画布上就是一个按钮。'],
                '控制台时间戳带颜色，接收行与发送行可以分别隐藏。',
              ],
            },
          ],
        },
      ],
    },
    {
      key: 'panels',
      label: '面板总览',
      sections: [
        {
          title: '面板一览与推荐工作流',
          blocks: [
            {
              kind: 'table',
              head: ['面板', '用途'],
              rows: [
                ['协议模板', '协议与帧类型列表，预设库、新建、复制、启用与停用'],
                ['帧画布', '逐帧显示字节，框选定义字段，悬停看数值'],
                ['Hex 数据流', '接收缓冲的十六进制视图，帧着色、框选、搜索'],
                ['属性', '选中模板与字段的全部参数'],
                ['数据表格', '逐帧列表，可排序/筛选/导出 CSV·XLSX'],
                ['2D 曲线', '字段随时间的曲线，多通道、缩放与游标'],
                ['3D 姿态', '按横滚/俯仰/偏航字段驱动的三维模型'],
                ['图传', '从字节流中直接切出 JPEG 或原始图像'],
                ['控制画布', '滑条、按钮、开关、摇杆等卡片；拖动时显示虚线幽灵框，松手只会落到空格'],
                ['控制台', '收发文本与 Hex，快捷指令，日志记录'],
                ['AI 助手', '对话、识别协议、生成指令与卡片、扩展'],
              ],
            },
            { kind: 'p', text: '推荐流：Hex/帧画布定义协议 → 表格与曲线观察 → 控制画布下发指令闭环调试。' },
          ],
        },
      ],
    },
    {
      key: 'ai',
      label: 'AI 助手详解',
      sections: [
        {
          title: '基础操作',
          blocks: [
            {
              kind: 'ul',
              items: [
                ['在 ', { code: '设置 → AI 服务' }, ' 选择服务预设，填入 API Key、模型与地址。'],
                [{ kbd: 'Ctrl+K' }, ' 或标题栏星形按钮打开浮窗。'],
                ['输入框中 ', { kbd: 'Enter' }, ' 发送，', { kbd: 'Shift+Enter' }, ' 或 ', { kbd: 'Ctrl+Enter' }, ' 换行。'],
                '输入框上方是上下文块：默认只发送一行协议列表，完整协议定义需勾选后才发送；上下文条显示估算的 token 数。',
                '推理模型会实时显示思考过程并计时，正文开始后自动折叠；可在设置中关闭显示。',
                '悬停消息可复制、编辑后重发、重新生成或删除。',
                '会话侧栏保存多个会话，支持搜索，双击重命名。',
              ],
            },
          ],
        },
        {
          title: '快捷按钮（顶部工具条）',
          blocks: [
            {
              kind: 'table',
              rows: [
                ['识别协议', '根据选中的字节推断帧结构，给出候选模板'],
                ['解读数据', '解释最近的数据与字段含义'],
                ['分析曲线', '分析曲线的趋势、噪声与异常'],
                ['生成指令', '按描述生成可发送的指令'],
                ['生成卡片', '生成控制画布卡片'],
                ['创造扩展', '生成主题、样式、小部件、面板或脚本（需开启创造模式）'],
                ['诊断', '根据连接状态与错帧统计排查问题'],
                ['调试报告', '汇总本次会话生成 Markdown 报告，可存档'],
              ],
            },
          ],
        },
        {
          title: '九种代码块（回复中直接可用）',
          blocks: [
            {
              kind: 'ol',
              items: [
                '动作（velkor-action）：一串可执行的应用动作。',
                '控制卡片：写入控制画布，也包括自定义 HTML 卡片。',
                '指令：写入命令库的「AI 生成」分组。',
                '指令工厂协议：写入「我的协议」。',
                '主题包：一组界面颜色变量。',
                '样式层：附加的 CSS。',
                ['小部件：在沙箱中运行，注入 ', { code: 'window.velkor' }, ' 接口。'],
                '自定义面板：可加入停靠区的面板。',
                '行为脚本：随数据或事件运行的脚本。',
              ],
            },
            { kind: 'p', text: '主题、样式、小部件、面板与脚本需要开启创造模式，并在安装前确认。' },
          ],
        },
        {
          title: '动作执行（velkor-action）示例',
          blocks: [
            { kind: 'p', text: '对 AI 说「清空画布并打开 2D 曲线」，会得到一个三步的动作块：' },
            {
              kind: 'code',
              text: `{"actions": [
  { "kind": "clearPage", "args": {} },
  { "kind": "openPanel", "args": { "panel": "plot2d" } },
  { "kind": "toast", "args": { "msg": "已就绪" } }
]}`,
            },
            { kind: 'p', text: ['点 ', { code: '执行' }, ' 逐步运行，每一步的结果显示在卡片上；会删除内容的步骤标红。'] },
          ],
        },
        {
          title: '小部件 velkor API 与无边框形态',
          blocks: [
            {
              kind: 'ul',
              items: [
                [
                  { code: 'window.velkor' },
                  '：订阅数据快照、读取助手状态（含思考与回答尾部）、向助手提问、向链路发送、调用应用动作、悬停时接收键盘、跟随光标、读取屏幕尺寸、通知高度变化。',
                ],
                '窗口控制：菜单、关闭、弹出为桌面窗口、移动与缩放（限制在屏幕内）、置顶、鼠标穿透（60 秒自动恢复）。',
                '自定义右键菜单。',
                '无边框形态：按住空白处拖动，右键菜单自动提供，由宿主负责。',
                '另有管理小部件的动作：列出、显示、隐藏与弹出；删除只有脚本与动作块能做。',
              ],
            },
          ],
        },
        {
          title: `脚本 api.app.*（${HELP_ACTION_COUNT} 种动作速查）`,
          blocks: [
            {
              kind: 'table',
              rows: HELP_ACTION_GROUPS.map(([group, what, names]) => [group, [`${what}：`, ...codeList(names)]] as const),
            },
            {
              kind: 'code',
              text: `// 打开 2D 曲线并提示
await api.app.openPanel({ panel: "plot2d" });
await api.app.toast({ msg: "曲线已打开" });`,
            },
            { kind: 'p', text: '小部件与自定义卡片通过消息桥也能调用这些动作，标「高权限」的除外。' },
          ],
        },
        {
          title: '常用诉求 → 一句话指令',
          blocks: [
            {
              kind: 'table',
              head: ['目标', '可以这样说'],
              rows: [
                ['认出未知协议', '「帮我识别选中的这段数据的帧结构」'],
                ['看懂数据', '「解释一下最近 20 帧里各字段的含义」'],
                ['找异常', '「分析 ROL 曲线，哪里有跳变？」'],
                ['做按钮', '「生成一个发送 AA 55 01 的按钮卡片」'],
                ['换界面', '「做一个深绿色护眼主题」（需开启创造模式）'],
                ['写报告', '「把这次调试整理成报告」'],
              ],
            },
          ],
        },
        {
          title: '成本控制（省钱技巧）',
          blocks: [
            {
              kind: 'ul',
              items: [
                '上下文默认只带协议列表，需要时再勾选完整定义。',
                '格式规则只在需要时才加入系统提示。',
                '历史只带最近 20 条。',
                '识别协议建议温度不高于 0.3。',
                '本地 Ollama 不花钱。',
              ],
            },
          ],
        },
      ],
    },
    {
      key: 'canvas',
      label: '协议画布教程',
      sections: [
        {
          title: '协议簇',
          blocks: [
            {
              kind: 'ul',
              items: [
                '一个协议可以包含多个帧类型（例如 ANO V7 的 22 个功能码）。',
                '列表中每个簇占一行，点箭头展开。',
                '帧类型可以在簇内复制、粘贴。',
                '画布的标签页跟随列表。',
              ],
            },
          ],
        },
        {
          title: '自适应文本帧',
          blocks: [
            {
              kind: 'ul',
              items: [
                ['通过 ', { code: '＋ 新建 → 自适应文本帧' }, ' 创建，设置分隔符与元素类型。'],
                '按每帧切出的段数自动建立通道「通道1」…「通道N」（随每帧段数变化，上限 64），每个通道都能绘图，也能在脚本中使用。',
              ],
            },
          ],
        },
        {
          title: '骨架编辑',
          blocks: [
            {
              kind: 'ul',
              items: [
                '选中的模板还没有匹配的数据时，画布按模板推算的长度显示骨架格，可以先在骨架上定义字段。',
                '帧头与帧尾格总是显示模板中的字节。',
              ],
            },
          ],
        },
        {
          title: '图传（视频链路）',
          blocks: [
            {
              kind: 'ul',
              items: [
                ['在 ', { code: '解析设置' }, ' 中选择帧的切分方式（定长 / 长度域 / 帧尾）。'],
                '可暂停并回看之前的帧、保存当前帧、水平镜像或垂直翻转。',
                '滚轮缩放，拖动平移，双击复位。',
                'TCP 与 UDP 数据流同样适用。',
              ],
            },
          ],
        },
      ],
    },
    {
      key: 'script',
      label: '脚本命令详解',
      lead: [
        '滑条、按钮、开关、摇杆和命令库都可以写 ',
        { b: '类 C 脚本（JS 子集）' },
        '，异步运行；勾选 ',
        { code: '启用脚本' },
        ' 后不再发送模板内容，由脚本决定发送什么。',
      ],
      sections: [
        {
          title: '内置函数',
          blocks: [
            {
              kind: 'table',
              rows: [
                ['send(text, mode?)', '发送文本或 Hex（mode 为 "ascii" 或 "hex"）'],
                ['beep(freq, ms)', '蜂鸣：频率与时长'],
                ['delay_ms(ms)', '等待若干毫秒'],
                ['get(name)', '读取变量的当前值'],
                ['set(name, v)', '设置变量；解析到同名字段的新帧时会被覆盖'],
                ['await waitParse(name, ms?)', '等待某字段的下一次解析，默认超时 5 秒'],
                ['setControl(控件名, v)', '驱动另一张卡片'],
                ['await repeat(n, i=>…)', '重复 n 次，i 从 0 开始'],
                ['log(text)', '在控制台输出一行，前缀「[脚本]」'],
                ['变量名', '已启用模板的字段按名称引用，重名加 _1、_2；自适应帧为「通道1」「通道2」…'],
              ],
            },
          ],
        },
        {
          title: '示例 1：条件报警',
          blocks: [
            {
              kind: 'code',
              text: `const t = get("温度");
if (t > 60) {
  beep(2000, 300);
  log("温度过高：" + t);
}`,
            },
          ],
        },
        {
          title: '示例 2：顺序连发',
          blocks: [
            {
              kind: 'code',
              text: `await repeat(3, async (i) => {
  send("AA 55 0" + (i + 1), "hex");
  await delay_ms(100);
});`,
            },
          ],
        },
        {
          title: '示例 3：滑条映射（滑条脚本）',
          blocks: [
            {
              kind: 'code',
              text: `// value 是滑条当前值
const pwm = Math.round(value * 10);
send("PWM=" + pwm + "\\r\\n");`,
            },
            {
              kind: 'p',
              text: [
                '命令库的模板语法：',
                { code: '{温度:.1f}' },
                ' 按格式插值，',
                { code: '{名称:str}' },
                ' 插入文本，也支持 printf 风格的 ',
                { code: '%d' },
                '。',
              ],
            },
          ],
        },
        {
          title: '控件联动（setControl）',
          blocks: [
            {
              kind: 'ul',
              items: [
                '按钮：发送一次。',
                '开关：切到指定位置并发送，两档时 0 与 1。',
                '滑条：设定数值并立即发送。',
                '方向键盘：按下一个方向，0 上、1 下、2 左、3 右。',
                '卡片名就是卡片左下角显示的名字。',
                'LED 与蜂鸣器卡片跟随一个变量，用 set() 驱动。',
                '方向键盘的脚本收到方向以及 "press" 或 "release"。',
              ],
            },
          ],
        },
        {
          title: 'JS 基础语法速查',
          blocks: [
            {
              kind: 'table',
              rows: [
                ['变量', 'let a = 1; const b = "x";'],
                ['条件', 'if (a > 1) { … } else { … }'],
                ['逻辑', '&& || ! === !=='],
                ['循环', 'for (let i = 0; i < 3; i++) { … }'],
                ['函数', 'function f(x) { return x * 2; }'],
                ['数学', 'Math.round / Math.abs / Math.min / Math.max'],
                ['文本', '"a" + 1、s.length、s.slice(0, 2)'],
                ['数组', '[1, 2, 3].map(x => x * 2)'],
                ['异步等待', 'await delay_ms(100);'],
              ],
            },
          ],
        },
      ],
    },
    {
      key: 'keys',
      label: '快捷键与技巧',
      sections: [
        {
          title: '快捷键与技巧',
          blocks: [{ kind: 'table', head: ['按键', '作用'], rows: HELP_KEYS.map(([k, v]) => [[{ kbd: k }], v] as const) }],
        },
      ],
    },
    {
      key: 'export',
      label: '导出文件格式',
      sections: [
        {
          title: '外层信封（三种文件通用）',
          blocks: [
            {
              kind: 'p',
              text: [{ code: '导入 / 导出' }, ' 的文件都是 JSON，外面包一层信封，导入时检查其中的 ', { code: 'kind' }, '：'],
            },
            {
              kind: 'code',
              text: `{
  "kind": "velkor-templates" | "velkor-controls" | "velkor-commands",
  "version": 1,
  "data": …
}`,
            },
          ],
        },
        {
          title: '协议模板（kind = velkor-templates）',
          blocks: [
            { kind: 'p', text: 'data 包含帧类型与簇名称，导入时作为副本追加，重名自动加后缀。' },
            {
              kind: 'table',
              head: ['键', '含义'],
              rows: [
                ['id / name / color', '标识、名称与颜色'],
                ['presetKey / groupKey', '来源预设与所属协议簇'],
                [
                  'boundary',
                  '帧边界：mode、headerBytes、footerBytes、fixedLength、lengthOffset、lengthSize、lengthEndian、lengthAdjust、maxLength',
                ],
                [
                  'checksum',
                  '校验：algo（sum8、sumadd、xor8、crc16_modbus、crc16_ccitt、crc32）、coverageStart、coverageEnd、endian；正数=帧头偏移，负数=距帧尾（-1 = 不含最后 1 字节）',
                ],
                ['fields', '字段：id、name、role（id / data …）、offset、type（uint8 … float64）、endian、scale、offsetValue、unit、color'],
                ['换算', '物理值 = 原始值 × scale + offsetValue'],
              ],
            },
            {
              kind: 'code',
              text: `{
  "kind": "velkor-templates",
  "version": 1,
  "data": {
    "templates": [
      {
        "id": "att",
        "name": "姿态帧",
        "boundary": { "mode": "lengthField", "headerBytes": [170], "lengthOffset": 3, "lengthSize": 1 },
        "fields": [
          { "name": "ROL", "role": "data", "offset": 4, "type": "int16", "endian": "little", "scale": 0.01 }
        ]
      }
    ],
    "groups": { "ano": { "name": "ANO V7" } }
  }
}`,
            },
          ],
        },
        {
          title: '控制画布（kind = velkor-controls）',
          blocks: [
            { kind: 'p', text: 'data 为控制页数组（导入取第一个，生成新页，不影响现有页面）。' },
            {
              kind: 'table',
              head: ['键', '含义'],
              rows: [
                ['name', '页名，最多 24 字'],
                ['cols / rows', '列数 2–24，行数 2–48'],
                ['cards', '卡片数组'],
                ['卡片通用键', 'id、type、name、x、y、w、h（按网格计）'],
                ['slider', 'min、max、step、template（发送模板）、script'],
                ['button / switch', 'payload、mode（ascii / hex）、positions、script'],
                ['led / monitor', 'variable（跟随的变量）、decimals'],
              ],
            },
            {
              kind: 'code',
              text: `{
  "kind": "velkor-controls",
  "version": 1,
  "data": [
    { "name": "调参", "cols": 8, "rows": 8,
      "cards": [ { "type": "button", "name": "启动", "x": 0, "y": 0, "w": 2, "h": 1, "payload": "AA 55 01", "mode": "hex" } ] }
  ]
}`,
            },
          ],
        },
        {
          title: '命令库（kind = velkor-commands）',
          blocks: [
            {
              kind: 'p',
              text: '命令库是分组与指令组成的树：带 items 的节点是分组，其它节点是指令。导入时按顶层分组名合并，重名的分组自动加后缀。',
            },
            {
              kind: 'code',
              text: `{
  "kind": "velkor-commands",
  "version": 1,
  "data": [
    { "name": "常用", "items": [
      { "name": "复位", "payload": "AA 55 FF", "mode": "hex" },
      { "name": "查询版本", "payload": "VER?\\r\\n", "mode": "ascii" }
    ] }
  ]
}`,
            },
          ],
        },
      ],
    },
  ],
};

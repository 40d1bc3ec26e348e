// The built-in manual: seven tabs of fixed Chinese text, whatever the
// interface language. It keeps nothing but the open tab.
import { useState, type ReactNode } from 'react';
import { DialogFrame, HelpMark } from '../ui/dialogKit';
import '../settings/settings.css';

export const HELP_TABS = [
  { key: 'start', label: '快速入门' },
  { key: 'panels', label: '面板总览' },
  { key: 'ai', label: 'AI 助手详解' },
  { key: 'canvas', label: '协议画布教程' },
  { key: 'script', label: '脚本命令详解' },
  { key: 'keys', label: '快捷键与技巧' },
  { key: 'export', label: '导出文件格式' },
] as const;

export const HELP_KEYS: readonly [string, string][] = [
  ['Ctrl+F', 'Hex 数据流搜索（Esc 关闭）'],
  ['Ctrl+K', 'AI 助手浮窗开关'],
  ['Ctrl+Z / Ctrl+Y', '协议编辑撤销 / 重做（全局 50 步）'],
  ['← / →', '帧画布上一帧 / 下一帧'],
  ['Esc', '取消框选 / 关闭菜单'],
  ['左键拖拽', 'Hex/帧画布框选定义字段'],
  ['右键', '帧画布：字段/帧头/帧尾/簇 菜单；曲线区：更多设置'],
  ['双击', '帧画布帧头/帧尾直接打开编辑框'],
  ['拖拽图例', '把字段拖到 2D 曲线区直接开线'],
  ['#safe / --safe-mode', '安全模式：地址末尾加 #safe 后刷新，或以 --safe-mode 启动程序，不加载任何扩展的样式、主题与脚本，便于修复或删除出错的扩展'],
];

function Section(props: { title: string; hint?: string; children: ReactNode }) {
  const [open, setOpen] = useState(true);
  return (
    <div className="help-sec" data-open={open ? 'true' : 'false'}>
      <button className="help-sec-head" title={open ? '折叠' : '展开'} onClick={() => setOpen((v) => !v)}>
        <span className="help-arrow">{open ? '▾' : '▸'}</span>
        <span className="help-sec-title">{props.title}</span>
        {props.hint && <HelpMark tip={props.hint} />}
      </button>
      {open && <div className="help-sec-body">{props.children}</div>}
    </div>
  );
}

function Table(props: { head?: [string, string]; rows: readonly (readonly [ReactNode, ReactNode])[] }) {
  return (
    <table>
      {props.head && (
        <thead>
          <tr>
            <th>{props.head[0]}</th>
            <th>{props.head[1]}</th>
          </tr>
        </thead>
      )}
      <tbody>
        {props.rows.map(([a, b], i) => (
          <tr key={i}>
            <td>{a}</td>
            <td>{b}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

const Code = ({ children }: { children: string }) => (
  <pre>
    <code>{children}</code>
  </pre>
);

function StartTab() {
  return (
    <>
      <p className="help-lead">
        <b>Velkor+</b> 是可视化串口协议分析仪：定义协议 → 自动筛选有效帧 → 在干净数据上查看/绘图/控制。
      </p>
      <Section title="五步上手">
        <ol>
          <li>
            在标题栏选择数据接口（串口、TCP 客户端、TCP 服务端、UDP），在工具栏设置参数后点 <code>连接</code>。
          </li>
          <li>
            在协议模板面板点 <code>＋ 预设</code> 导入协议（例如 ANO V7、WIT），或点 <code>＋ 新建</code> 自己画一个。
          </li>
          <li>
            没有设备时点 <code>启动演示源</code>，它会产生混合协议的数据流，可以直接练手。
          </li>
          <li>
            帧画布逐帧显示字节（绿色=字段、橙=帧头、粉=校验），鼠标悬停查看数值。
          </li>
          <li>点字段图例上的眼睛，把它画到 2D 曲线；数据表格逐帧列出全部帧。</li>
        </ol>
      </Section>
      <Section title="自己定义协议（零代码）">
        <ul>
          <li>
            在帧画布上拖拽框选字节格，右键选择 <code>定义为字段</code>。
          </li>
          <li>字段有名称、角色、类型与缩放，可锁定、删除和再次编辑。</li>
          <li>帧头、帧尾字节可以修改或去掉（无帧头的逗号文本帧也支持）。</li>
          <li>
            画布左上角的 <code>💾 保存</code> 立即应用并保存模板。
          </li>
        </ul>
      </Section>
      <Section title="网络接口（TCP / UDP）">
        <ul>
          <li>TCP 客户端：连接对端的地址与端口，连接断开后会自动重连。</li>
          <li>
            TCP 服务端：在 <code>本地端口</code> 上监听，新设备接入会替换旧连接。
          </li>
          <li>
            UDP：<code>本地端口</code> 是设备发往的端口，<code>远程地址</code> 是发送时默认的对端。
          </li>
          <li>网络数据与串口数据走同一条解析、绘图与控制通路。</li>
          <li>
            首次监听端口时，如果本机启用了防火墙（如 ufw、firewalld 或 nftables 规则），需要先放行该端口，局域网里的设备才能连进来；本机自测不受影响。
          </li>
          <li>远程地址填 127.0.0.1 即发往本机，可用于自测。</li>
          <li>
            发送前状态栏应显示 <code>已连接 地址</code>。
          </li>
        </ul>
      </Section>
      <Section title="AI 助手">
        <ul>
          <li>
            先在 <code>设置 → AI 服务</code> 中配置服务。
          </li>
          <li>
            <kbd>Ctrl+K</kbd> 或标题栏的星形按钮打开浮窗；浮窗可移动、缩放、缩成角落气泡，也可 <code>停靠为面板</code> 后再弹出。
          </li>
          <li>
            在 Hex 选区上 <code>AI 识别协议</code>，得到带置信度的候选帧结构，点 <code>写入协议模板</code> 即可使用。
          </li>
          <li>解读数据、分析曲线。</li>
          <li>
            生成指令和卡片：<code>加入命令库</code>、<code>临时发送</code>、<code>写入控制画布</code>。
          </li>
          <li>输入框上方勾选要发送的上下文（AI 只看你授权的内容）。</li>
        </ul>
      </Section>
      <Section title="控制台与快捷指令">
        <ul>
          <li>发送框上方的快捷指令条：左键点击发送，悬停预览内容（自动识别 Hex、文本或脚本）。</li>
          <li>
            指令工厂提供 WIT 寄存器、ANO V7 触发与参数、Modbus RTU 和校验工具；<code>＋ 新建自定义协议</code> 可视化地拼出固定字节、可变字段与校验段。
          </li>
          <li>
            <code>存为指令</code> 把指令放进命令库，再从命令库拖到控制画布上就是一个按钮。
          </li>
          <li>控制台时间戳带颜色，接收行与发送行可以分别隐藏。</li>
        </ul>
      </Section>
    </>
  );
}

function PanelsTab() {
  return (
    <Section title="面板一览与推荐工作流">
      <Table
        head={['面板', '用途']}
        rows={[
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
        ]}
      />
      <p>推荐流：Hex/帧画布定义协议 → 表格与曲线观察 → 控制画布下发指令闭环调试。</p>
    </Section>
  );
}

function AiTab() {
  return (
    <>
      <Section title="基础操作">
        <ul>
          <li>
            在 <code>设置 → AI 服务</code> 选择服务预设，填入 API Key、模型与地址。
          </li>
          <li>
            <kbd>Ctrl+K</kbd> 或标题栏星形按钮打开浮窗。
          </li>
          <li>
            输入框中 <kbd>Enter</kbd> 发送，<kbd>Shift+Enter</kbd> 或 <kbd>Ctrl+Enter</kbd> 换行。
          </li>
          <li>输入框上方是上下文块：默认只发送一行协议列表，完整协议定义需勾选后才发送；上下文条显示估算的 token 数。</li>
          <li>推理模型会实时显示思考过程并计时，正文开始后自动折叠；可在设置中关闭显示。</li>
          <li>悬停消息可复制、编辑后重发、重新生成或删除。</li>
          <li>会话侧栏保存多个会话，支持搜索，双击重命名。</li>
        </ul>
      </Section>
      <Section title="快捷按钮（顶部工具条）">
        <Table
          rows={[
            ['识别协议', '根据选中的字节推断帧结构，给出候选模板'],
            ['解读数据', '解释最近的数据与字段含义'],
            ['分析曲线', '分析曲线的趋势、噪声与异常'],
            ['生成指令', '按描述生成可发送的指令'],
            ['生成卡片', '生成控制画布卡片'],
            ['创造扩展', '生成主题、样式、小部件、面板或脚本（需开启创造模式）'],
            ['诊断', '根据连接状态与错帧统计排查问题'],
            ['调试报告', '汇总本次会话生成 Markdown 报告，可存档'],
          ]}
        />
      </Section>
      <Section title="九种代码块（回复中直接可用）">
        <ol>
          <li>动作（velkor-action）：一串可执行的应用动作。</li>
          <li>控制卡片：写入控制画布，也包括自定义 HTML 卡片。</li>
          <li>指令：写入命令库的「AI 生成」分组。</li>
          <li>指令工厂协议：写入「我的协议」。</li>
          <li>主题包：一组界面颜色变量。</li>
          <li>样式层：附加的 CSS。</li>
          <li>
            小部件：在沙箱中运行，注入 <code>window.velkor</code> 接口。
          </li>
          <li>自定义面板：可加入停靠区的面板。</li>
          <li>行为脚本：随数据或事件运行的脚本。</li>
        </ol>
        <p>主题、样式、小部件、面板与脚本需要开启创造模式，并在安装前确认。</p>
      </Section>
      <Section title="动作执行（velkor-action）示例">
        <p>对 AI 说「清空画布并打开 2D 曲线」，会得到一个三步的动作块：</p>
        <Code>{`[
  { "op": "clearPage" },
  { "op": "openPanel", "panel": "plot2d" },
  { "op": "toast", "text": "已就绪" }
]`}</Code>
        <p>
          点 <code>执行</code> 逐步运行，每一步的结果显示在卡片上；会删除内容的步骤标红。
        </p>
      </Section>
      <Section title="小部件 velkor API 与无边框形态">
        <ul>
          <li>
            <code>window.velkor</code>：订阅数据快照、读取助手状态（含思考与回答尾部）、向助手提问、向链路发送、调用应用动作、悬停时接收键盘、跟随光标、读取屏幕尺寸、通知高度变化。
          </li>
          <li>窗口控制：菜单、关闭、弹出为桌面窗口、移动与缩放（限制在屏幕内）、置顶、鼠标穿透（60 秒自动恢复）。</li>
          <li>自定义右键菜单。</li>
          <li>无边框形态：按住空白处拖动，右键菜单自动提供，由宿主负责。</li>
          <li>另有管理小部件的动作：列出、显示、隐藏与删除。</li>
        </ul>
      </Section>
      <Section title="脚本 api.app.*（27 种动作速查）">
        <Table
          rows={[
            ['面板与主题', '打开或关闭面板、切换预设布局、切换主题'],
            ['查询', '读取协议模板、变量、帧统计与连接状态'],
            ['曲线通道', '在 2D 曲线中添加、移除或清空通道'],
            ['写入', '写入协议模板、指令、控制卡片与指令工厂协议'],
            ['控制页', '新建或切换控制页，驱动卡片'],
            ['删除（破坏性）', '清空控制页、删除卡片、模板或指令，执行时标红'],
            ['小部件', '打开、关闭与列出小部件'],
            ['连接', '打开与关闭连接（需开启「小部件可发送数据」）'],
            ['提示', '在界面上弹出一条提示'],
          ]}
        />
        <Code>{`// 打开 2D 曲线并提示
await api.app.openPanel({ panel: "plot2d" });
await api.app.toast({ text: "曲线已打开" });`}</Code>
        <p>小部件与自定义卡片通过消息桥也能调用同样的动作，但不包括破坏性动作。</p>
      </Section>
      <Section title="常用诉求 → 一句话指令">
        <Table
          head={['目标', '可以这样说']}
          rows={[
            ['认出未知协议', '「帮我识别选中的这段数据的帧结构」'],
            ['看懂数据', '「解释一下最近 20 帧里各字段的含义」'],
            ['找异常', '「分析 ROL 曲线，哪里有跳变？」'],
            ['做按钮', '「生成一个发送 AA 55 01 的按钮卡片」'],
            ['换界面', '「做一个深绿色护眼主题」（需开启创造模式）'],
            ['写报告', '「把这次调试整理成报告」'],
          ]}
        />
      </Section>
      <Section title="成本控制（省钱技巧）">
        <ul>
          <li>上下文默认只带协议列表，需要时再勾选完整定义。</li>
          <li>格式规则只在需要时才加入系统提示。</li>
          <li>历史只带最近 20 条。</li>
          <li>识别协议建议温度不高于 0.3。</li>
          <li>本地 Ollama 不花钱。</li>
        </ul>
      </Section>
    </>
  );
}

function CanvasTab() {
  return (
    <>
      <Section title="协议簇">
        <ul>
          <li>一个协议可以包含多个帧类型（例如 ANO V7 的 22 个功能码）。</li>
          <li>列表中每个簇占一行，点箭头展开。</li>
          <li>帧类型可以在簇内复制、粘贴。</li>
          <li>画布的标签页跟随列表。</li>
        </ul>
      </Section>
      <Section title="自适应文本帧">
        <ul>
          <li>
            通过 <code>＋ 新建 → 自适应文本帧</code> 创建，设置分隔符与元素类型。
          </li>
          <li>按每帧切出的段数自动建立通道「通道1」…「通道N」（随每帧段数变化，上限 64），每个通道都能绘图，也能在脚本中使用。</li>
        </ul>
      </Section>
      <Section title="骨架编辑">
        <ul>
          <li>选中的模板还没有匹配的数据时，画布按模板推算的长度显示骨架格，可以先在骨架上定义字段。</li>
          <li>帧头与帧尾格总是显示模板中的字节。</li>
        </ul>
      </Section>
      <Section title="图传（视频链路）">
        <ul>
          <li>
            在 <code>解析设置</code> 中选择帧的切分方式（定长 / 长度域 / 帧尾）。
          </li>
          <li>可暂停并回看之前的帧、保存当前帧、水平镜像或垂直翻转。</li>
          <li>滚轮缩放，拖动平移，双击复位。</li>
          <li>TCP 与 UDP 数据流同样适用。</li>
        </ul>
      </Section>
    </>
  );
}

function ScriptTab() {
  return (
    <>
      <p className="help-lead">
        滑条、按钮、开关、摇杆和命令库都可以写 <b>类 C 脚本（JS 子集）</b>，异步运行；勾选 <code>启用脚本</code> 后不再发送模板内容，由脚本决定发送什么。
      </p>
      <Section title="内置函数">
        <Table
          rows={[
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
          ]}
        />
      </Section>
      <Section title="示例 1：条件报警">
        <Code>{`const t = get("温度");
if (t > 60) {
  beep(2000, 300);
  log("温度过高：" + t);
}`}</Code>
      </Section>
      <Section title="示例 2：顺序连发">
        <Code>{`await repeat(3, async (i) => {
  send("AA 55 0" + (i + 1), "hex");
  await delay_ms(100);
});`}</Code>
      </Section>
      <Section title="示例 3：滑条映射（滑条脚本）">
        <Code>{`// value 是滑条当前值
const pwm = Math.round(value * 10);
send("PWM=" + pwm + "\\r\\n");`}</Code>
        <p>
          命令库的模板语法：<code>{'{温度:.1f}'}</code> 按格式插值，<code>{'{名称:str}'}</code> 插入文本，也支持 printf 风格的 <code>%d</code>。
        </p>
      </Section>
      <Section title="控件联动（setControl）">
        <ul>
          <li>按钮：发送一次。</li>
          <li>开关：切到指定位置并发送，两档时 0 与 1。</li>
          <li>滑条：设定数值并立即发送。</li>
          <li>方向键盘：按下一个方向，0 上、1 下、2 左、3 右。</li>
          <li>卡片名就是卡片左下角显示的名字。</li>
          <li>LED 与蜂鸣器卡片跟随一个变量，用 set() 驱动。</li>
          <li>方向键盘的脚本收到方向以及 "press" 或 "release"。</li>
        </ul>
      </Section>
      <Section title="JS 基础语法速查">
        <Table
          rows={[
            ['变量', 'let a = 1; const b = "x";'],
            ['条件', 'if (a > 1) { … } else { … }'],
            ['逻辑', '&& || ! === !=='],
            ['循环', 'for (let i = 0; i < 3; i++) { … }'],
            ['函数', 'function f(x) { return x * 2; }'],
            ['数学', 'Math.round / Math.abs / Math.min / Math.max'],
            ['文本', '"a" + 1、s.length、s.slice(0, 2)'],
            ['数组', '[1, 2, 3].map(x => x * 2)'],
            ['异步等待', 'await delay_ms(100);'],
          ]}
        />
      </Section>
    </>
  );
}

function KeysTab() {
  return (
    <Section title="快捷键与技巧">
      <Table head={['按键', '作用']} rows={HELP_KEYS.map(([k, v]) => [<kbd key={k}>{k}</kbd>, v] as const)} />
    </Section>
  );
}

function ExportTab() {
  return (
    <>
      <Section title="外层信封（三种文件通用）">
        <p>
          <code>导入 / 导出</code> 的文件都是 JSON，外面包一层信封，导入时检查其中的 <code>kind</code>：
        </p>
        <Code>{`{
  "kind": "velkor-templates" | "velkor-controls" | "velkor-commands",
  "version": 1,
  "data": …
}`}</Code>
      </Section>
      <Section title="协议模板（kind = velkor-templates）">
        <p>data 包含帧类型与簇名称，导入时作为副本追加，重名自动加后缀。</p>
        <Table
          head={['键', '含义']}
          rows={[
            ['id / name / color', '标识、名称与颜色'],
            ['presetKey / groupKey', '来源预设与所属协议簇'],
            ['boundary', '帧边界：mode、headerBytes、footerBytes、fixedLength、lengthOffset、lengthSize、lengthEndian、lengthAdjust、maxLength'],
            ['checksum', '校验：algo（sum8、sumadd、xor8、crc16_modbus、crc16_ccitt、crc32）、coverageStart、coverageEnd、endian；正数=帧头偏移，负数=距帧尾（-1 = 不含最后 1 字节）'],
            ['fields', '字段：id、name、role（id / data …）、offset、type（uint8 … float64）、endian、scale、offsetValue、unit、color'],
            ['换算', '物理值 = 原始值 × scale + offsetValue'],
          ]}
        />
        <Code>{`{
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
}`}</Code>
      </Section>
      <Section title="控制画布（kind = velkor-controls）">
        <p>data 为控制页数组（导入取第一个，生成新页，不影响现有页面）。</p>
        <Table
          head={['键', '含义']}
          rows={[
            ['name', '页名，最多 24 字'],
            ['cols / rows', '列数 2–24，行数 2–48'],
            ['cards', '卡片数组'],
            ['卡片通用键', 'id、type、name、x、y、w、h（按网格计）'],
            ['slider', 'min、max、step、template（发送模板）、script'],
            ['button / switch', 'payload、mode（ascii / hex）、positions、script'],
            ['led / monitor', 'variable（跟随的变量）、decimals'],
          ]}
        />
        <Code>{`{
  "kind": "velkor-controls",
  "version": 1,
  "data": [
    { "name": "调参", "cols": 8, "rows": 8,
      "cards": [ { "type": "button", "name": "启动", "x": 0, "y": 0, "w": 2, "h": 1, "payload": "AA 55 01", "mode": "hex" } ] }
  ]
}`}</Code>
      </Section>
      <Section title="命令库（kind = velkor-commands）">
        <p>命令库是分组与指令组成的树：带 items 的节点是分组，其它节点是指令。导入时按顶层分组名合并，重名的分组自动加后缀。</p>
        <Code>{`{
  "kind": "velkor-commands",
  "version": 1,
  "data": [
    { "name": "常用", "items": [
      { "name": "复位", "payload": "AA 55 FF", "mode": "hex" },
      { "name": "查询版本", "payload": "VER?\\r\\n", "mode": "ascii" }
    ] }
  ]
}`}</Code>
      </Section>
    </>
  );
}

const TAB_BODIES: Record<string, () => ReactNode> = {
  start: StartTab,
  panels: PanelsTab,
  ai: AiTab,
  canvas: CanvasTab,
  script: ScriptTab,
  keys: KeysTab,
  export: ExportTab,
};

export function HelpDialog(props: { onClose: () => void }) {
  const [tab, setTab] = useState<string>('start');
  const Body = TAB_BODIES[tab];
  return (
    <DialogFrame
      title="帮助与入门"
      tabs={HELP_TABS.map((x) => ({ key: x.key, label: x.label }))}
      tab={tab}
      onTab={setTab}
      onClose={props.onClose}
      doneText="开始使用"
      contentClass="help-content"
      testId="help-dialog"
    >
      {/* keyed by tab: sections open again whenever a tab is shown */}
      <div key={tab}>
        <Body />
      </div>
    </DialogFrame>
  );
}

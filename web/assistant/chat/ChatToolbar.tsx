// The assistant panel's toolbar: sessions, the scene buttons, extensions,
// exporting the conversation, docking or popping out, reporting findings, clearing.
import { pick } from '../../shell/i18n';
import { Icon } from '../../shell/ui/icons';
import { openAiSettings, popAiPanel } from '../../shell/common/assistantRequests';

export type SceneMode = 'now' | 'mode';
const SCENES: readonly { scene: string; kind: SceneMode; label: [string, string]; tip: [string, string] }[] = [
  {
    scene: 'protocol',
    kind: 'now',
    label: ['识别协议', 'Detect protocol'],
    tip: [
      '框选 Hex 字节后点击，AI 推断帧结构并生成模板',
      'Select hex bytes, then the assistant infers the frame layout and writes a template',
    ],
  },
  {
    scene: 'interpret',
    kind: 'now',
    label: ['解读数据', 'Interpret data'],
    tip: ['根据最近帧数据概括设备状态与异常', 'Sum up the device state and anomalies from recent frames'],
  },
  {
    scene: 'analyzeCurve',
    kind: 'now',
    label: ['分析曲线', 'Analyse curves'],
    tip: ['分析当前 2D 曲线各通道的统计特征与周期', 'Statistics and periods of the 2D plot channels'],
  },
  {
    scene: 'genCommand',
    kind: 'mode',
    label: ['生成指令', 'Make command'],
    tip: ['描述需求，AI 生成命令模板或脚本', 'Describe it; the assistant writes a command template or script'],
  },
  {
    scene: 'genCard',
    kind: 'mode',
    label: ['生成卡片', 'Make card'],
    tip: ['描述需求，AI 生成控制卡片并写入控制画布', 'Describe it; the assistant writes control cards onto the canvas'],
  },
  {
    scene: 'create',
    kind: 'mode',
    label: ['创造扩展', 'Create extension'],
    tip: ['引导式创造：主题 / 样式 / 小部件 / 面板 / 脚本', 'Guided creation: theme / style / widget / panel / script'],
  },
  {
    scene: 'diagnose',
    kind: 'mode',
    label: ['诊断', 'Diagnose'],
    tip: ['描述问题，结合连接状态给出排查清单', 'Describe the problem; get a checklist from the connection state'],
  },
  {
    scene: 'report',
    kind: 'now',
    label: ['调试报告', 'Debug report'],
    tip: ['汇总本次会话生成 Markdown 调试报告', 'A Markdown debug report of this session'],
  },
];

export interface ChatToolbarProps {
  sideOpen: boolean;
  onToggleSide: () => void;
  onScene: (scene: string, kind: SceneMode) => void;
  hasExtensions: boolean;
  creative: boolean;
  onExport: () => void;
  onDock?: () => void;
  /** the report address; empty when none is configured */
  endpoint: string;
  reportable: boolean;
  onReport: () => void;
  onClear: () => void;
}

export function ChatToolbar(props: ChatToolbarProps) {
  const { endpoint, reportable } = props;
  return (
    <div className="ai-toolbar">
      <button
        type="button"
        className={'ai-icon-btn' + (props.sideOpen ? ' on' : '')}
        title={pick('会话列表：多会话切换、搜索历史、双击重命名', 'Sessions: switch, search history, double-click to rename')}
        onClick={props.onToggleSide}
      >
        ☰
      </button>
      {SCENES.map((s) => (
        <button key={s.scene} type="button" className="ai-scene-btn" title={pick(...s.tip)} onClick={() => props.onScene(s.scene, s.kind)}>
          {pick(...s.label)}
        </button>
      ))}
      <span className="ai-toolbar-spacer" />
      <button
        type="button"
        className={'ai-icon-btn' + (props.hasExtensions ? ' ai-patrol' : '')}
        title={
          props.creative
            ? pick('扩展管理：启停/删除/导入导出', 'Extensions: enable, delete, import, export')
            : pick('扩展管理（开启创造模式后可用）', 'Extensions (with creative mode on)')
        }
        onClick={() => openAiSettings('ext')}
      >
        <Icon name="layout" size={14} />
      </button>
      <button
        type="button"
        className="ai-icon-btn"
        title={pick('导出当前对话为 Markdown', 'Export this conversation as Markdown')}
        onClick={props.onExport}
      >
        ⤓
      </button>
      {props.onDock ? (
        <button
          type="button"
          className="ai-icon-btn"
          title={pick('停靠为面板：转为常规可停靠面板，适合大屏双栏', 'Dock as a panel: a regular dockable panel, good for wide screens')}
          onClick={props.onDock}
        >
          ⇲
        </button>
      ) : (
        <button
          type="button"
          className="ai-icon-btn"
          title={pick('弹出为浮窗（Ctrl+K 也可开关）', 'Pop out as a floating window (Ctrl+K toggles too)')}
          onClick={() => popAiPanel()}
        >
          ⇱
        </button>
      )}
      <button
        type="button"
        className={'ai-icon-btn' + (endpoint && reportable ? ' ai-patrol' : '')}
        disabled={!endpoint || !reportable}
        title={
          !endpoint
            ? pick('未配置上报地址，无法上报巡检发现', 'No report address is configured')
            : reportable
              ? pick(
                  '将最近回复中的「巡检发现」匿名上报，帮助改进软件',
                  'Report the inspection findings of the last reply anonymously to help improve the program',
                )
              : pick('最近回复中没有巡检发现', 'The last reply has no inspection findings')
        }
        onClick={props.onReport}
      >
        ⤒
      </button>
      <button type="button" className="ai-icon-btn" title={pick('清空当前对话', 'Clear this conversation')} onClick={props.onClear}>
        <Icon name="trash" size={14} />
      </button>
    </div>
  );
}

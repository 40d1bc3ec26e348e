// The plot's toolbar: the view buttons (Y follows the view, Auto, Fit Y, Reset,
// clear, stack, the two cursor kinds) and a chip per channel with its colour,
// name, sample rate and remove button.
import type { ReactNode } from 'react';
import { pick } from '../../shell/i18n';
import { Icon } from '../../shell/ui/icons';
import {
  clearPlotChannels,
  plotChannelRate,
  removePlotChannel,
  setPlotChannelColor,
  soloPlotChannel,
  updatePlotSettings,
  type PlotChannel,
  type PlotSettings,
} from './plotStore';
import type { PlotViewActions } from './plotViewActions';

// the plot's own toolbar pictures, in the shell's 14-pixel line style
function SvgIcon(props: { children: ReactNode }) {
  const s = 14;
  return (
    <svg
      width={s}
      height={s}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      {props.children}
    </svg>
  );
}
const IconAutoScaleY = () => (
  <SvgIcon>
    <path d="M12 3v18M8 7l4-4 4 4M8 17l4 4 4-4M3 12h3M18 12h3" />
  </SvgIcon>
);
const IconFit = () => (
  <SvgIcon>
    <path d="M4 9V4h5M20 9V4h-5M4 15v5h5M20 15v5h-5" />
  </SvgIcon>
);
const IconStack = () => (
  <SvgIcon>
    <path d="M3 7h18M3 12h18M3 17h18" />
  </SvgIcon>
);
const IconCursorX = () => (
  <SvgIcon>
    <path d="M8 3v18M16 3v18M3 12h3M18 12h3" />
  </SvgIcon>
);
const IconCursorY = () => (
  <SvgIcon>
    <path d="M3 8h18M3 16h18M12 3v3M12 18v3" />
  </SvgIcon>
);

function ChannelChip({ channel: c }: { channel: PlotChannel }) {
  const rate = plotChannelRate(c.id);
  return (
    <span
      className="plot-chip"
      data-testid="plot-chip"
      title={`${pick('实际采样率约', 'Actual sample rate about')} ${rate.toFixed(0)} Hz${pick('（由设备输出率决定）', ' (set by the device)')}\n${pick('点击名称聚焦该通道（再点恢复全部）', 'Click the name to show only this channel (again for all)')}`}
    >
      <input type="color" className="color-input" value={c.color} onChange={(e) => setPlotChannelColor(c.id, e.target.value)} />
      <span className={`plot-chip-name${c.visible ? '' : ' off'}`} onClick={() => soloPlotChannel(c.id)}>
        {c.name}
      </span>
      {rate > 0 && <span className="plot-chip-hz">{rate.toFixed(0)}Hz</span>}
      <button type="button" className="tpl-del" onClick={() => removePlotChannel(c.id)} title={pick('移除通道', 'Remove channel')}>
        ×
      </button>
    </span>
  );
}

interface Props {
  channels: readonly PlotChannel[];
  settings: PlotSettings;
  actions: Pick<PlotViewActions, 'fitOnce' | 'fitYToView' | 'resetView'>;
}

export function PlotToolbar({ channels, settings, actions }: Props) {
  const { fitOnce, fitYToView, resetView } = actions;
  const btn = (on: boolean | null, title: string, onClick: () => void, icon: ReactNode, testId: string) => (
    <button type="button" className={`icon-btn${on ? ' primary' : ''}`} title={title} onClick={onClick} data-testid={testId}>
      {icon}
    </button>
  );

  return (
    <div className="plot-bar">
      {btn(
        settings.yAuto,
        settings.yAuto
          ? pick('Y 轴随视野自动缩放：开（波形始终占满面板）', 'Y follows the view: on (curves always fill the panel)')
          : pick('Y 轴随视野自动缩放：关（视野固定，波形更稳）', 'Y follows the view: off (fixed view, steadier curves)'),
        () => updatePlotSettings({ yAuto: !settings.yAuto }),
        <IconAutoScaleY />,
        'plot-yauto',
      )}
      {btn(
        null,
        pick(
          'Auto 自适应（执行一次）：X/Y 轴一步适配到全部数据的最佳观察范围（带边距），与 Y 轴连续自动缩放相互独立',
          'Auto (once): fit X and Y to all data with margins; independent of continuous Y scaling',
        ),
        fitOnce,
        <IconFit />,
        'plot-auto',
      )}
      {btn(null, pick('Y 轴适配视野', 'Fit Y to view'), fitYToView, <span className="plot-txt">Y</span>, 'plot-fit-y')}
      {btn(null, pick('复位视图', 'Reset view'), resetView, <span className="plot-txt">⟲</span>, 'plot-reset')}
      {channels.length > 0 &&
        btn(null, pick('清空所有通道', 'Remove all channels'), clearPlotChannels, <Icon name="trash" />, 'plot-clear')}
      {btn(
        settings.stack,
        pick('多通道堆叠：每通道独立归一化，垂直均分显示（量纲不同的通道各看各的）', 'Stack channels: each normalised in its own band'),
        () => updatePlotSettings({ stack: !settings.stack }),
        <IconStack />,
        'plot-stack',
      )}
      {btn(
        settings.cursorX,
        pick(
          '时间游标（垂直标尺）：开启后在图上单击依次放置 A、B，测 Δt 与各通道取值差',
          "Time cursors (vertical): click the chart to place A and B; measures Δt and each channel's values",
        ),
        () => updatePlotSettings({ cursorX: !settings.cursorX }),
        <IconCursorX />,
        'plot-cursor-x',
      )}
      {btn(
        settings.cursorY,
        pick(
          '幅值游标（水平标尺）：开启后在图上单击依次放置 A、B，测 ΔV（堆叠模式按聚焦通道原始值）',
          "Amplitude cursors (horizontal): click the chart to place A and B; measures ΔV (stacked: the focused channel's own values)",
        ),
        () => updatePlotSettings({ cursorY: !settings.cursorY }),
        <IconCursorY />,
        'plot-cursor-y',
      )}
      <span className="plot-bar-spacer" />
      {channels.map((c) => (
        <ChannelChip key={c.id} channel={c} />
      ))}
    </div>
  );
}

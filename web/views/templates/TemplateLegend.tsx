// The field legend under the template list: a row per field of the enabled
// templates with its live value, the eye that plots it, a drag onto the plot and
// a click that selects the field and locates its frame; a split-values field
// adds a row per channel. The head sets the decimals.
import { pick } from '../../shell/i18n';
import { updateSettings } from '../../shell/settings/appSettings';
import { formatFieldValue } from '../common/formHelpers';
import type { FrameStats } from '../frames/frameStats';
import { addPlotChannel, getPlotSnapshot, plotChannelState, togglePlotChannel } from '../plot/plotStore';
import { EyeIcon } from './TemplateMarks';
import { requestLocate } from '../common/locateRequests';
import type { FieldDef, FrameTemplate } from './ruleModel';
import { setSelection, type TemplateSelection } from './templateSelection';

const MAX_CHANNELS = 64;

/** off → shown → hidden → shown: the eye adds a channel once and then only switches it. */
export function togglePlotForField(tplId: string, fieldId: string, name: string, color: string): void {
  if (plotChannelState(tplId, fieldId) === 'off') addPlotChannel({ tplId, fieldId, name, color });
  else {
    const ch = getPlotSnapshot().channels.find((c) => c.tplId === tplId && c.fieldId === fieldId);
    if (ch) togglePlotChannel(ch.id);
  }
}

export function LegendHead({ decimals }: { decimals: number }) {
  return (
    <div className="tpl-legend-head">
      <span>{pick('字段图例（实时值）', 'Field legend (live values)')}</span>
      <button
        className="btn small"
        data-testid="tpl-decimals"
        title={pick(
          '图例小数位数（点击 0→6 循环；也可在设置页自由填写 0~6）',
          'Legend decimals (click to cycle 0→6; any 0–6 can be set in Settings)',
        )}
        onClick={() => updateSettings({ decimals: (decimals + 1) % 7 })}
      >
        {decimals}
        {pick('位', 'dp')}
      </button>
    </div>
  );
}

export function Legend(props: {
  templates: readonly FrameTemplate[];
  selection: TemplateSelection | null;
  stats: FrameStats;
  decimals: number;
}) {
  const { templates, selection, stats, decimals } = props;
  const items: React.ReactNode[] = [];
  for (const t of templates) {
    if (!t.enabled) continue;
    for (const f of t.fields) {
      if (f.role === 'header') continue;
      const selected = selection?.kind === 'field' && selection.fieldId === f.id;
      items.push(<FieldRow key={`${t.id}/${f.id}`} t={t} f={f} latest={stats.latest[f.id]} selected={selected} decimals={decimals} />);
      if (f.type === 'csv') items.push(...channelRows(t, f, stats, decimals));
    }
  }
  return (
    <div className="tpl-legend" data-testid="tpl-legend">
      {items.length ? (
        items
      ) : (
        <div className="tpl-legend-empty">
          {pick(
            '在协议画布框选字节 → 右键「定义为数据字段」',
            'Drag-select bytes on the frame canvas → right-click "Define as data field"',
          )}
        </div>
      )}
    </div>
  );
}

type Latest = FrameStats['latest'][string] | undefined;

function FieldRow({
  t,
  f,
  latest,
  selected,
  decimals,
}: {
  t: FrameTemplate;
  f: FieldDef;
  latest: Latest;
  selected: boolean;
  decimals: number;
}) {
  const plottable = f.type !== 'ascii';
  const fullName = `${t.name}·${f.name}`;
  const state = plotChannelState(t.id, f.id);
  let value = '--';
  if (latest) {
    value = latest.text !== null ? latest.text : formatFieldValue(latest.value, decimals);
    if (f.unit && f.unit !== 'ascii') value += ` ${f.unit}`;
  }
  const tip =
    f.type === 'csv'
      ? pick(
          '自适应分隔数值：展开行显示各通道实时值，眼睛开整组曲线',
          'Auto-split values: rows below show each channel; the eye plots the field',
        )
      : plottable
        ? pick(
            '眼睛开关 2D 曲线；拖到曲线区也可添加；点击定位到 Hex 区',
            'Eye toggles the 2D plot; drag onto the plot to add; click to locate in the Hex view',
          )
        : `${pick('点击定位到 Hex 区 0x', 'Click to locate in the Hex view 0x')}${latest ? latest.seq.toString(16) : ''}`;
  return (
    <div
      className={`tpl-item${selected ? ' selected' : ''}`}
      data-testid="tpl-legend-item"
      data-field={f.id}
      title={tip}
      draggable={plottable}
      onDragStart={(e) => {
        if (!plottable) return;
        e.dataTransfer.setData('text/vs-field', JSON.stringify({ tplId: t.id, fieldId: f.id, name: fullName, type: f.type }));
        e.dataTransfer.effectAllowed = 'copy';
      }}
      onClick={() => {
        setSelection({ kind: 'field', templateId: t.id, fieldId: f.id });
        if (latest) requestLocate(latest.seq);
      }}
    >
      {plottable ? (
        <button
          className={`tpl-eye${state === 'on' ? ' on' : state === 'hidden' ? ' half' : ''}`}
          data-testid="tpl-eye"
          data-state={state}
          title={
            state === 'off'
              ? pick('开启 2D 曲线', 'Show in 2D plot')
              : state === 'hidden'
                ? pick('显示曲线（当前隐藏）', 'Show curve (now hidden)')
                : pick('隐藏曲线', 'Hide curve')
          }
          onClick={(e) => {
            e.stopPropagation();
            togglePlotForField(t.id, f.id, fullName, f.color);
          }}
        >
          <EyeIcon open={state !== 'off'} />
        </button>
      ) : (
        <span className="tpl-eye-gap" />
      )}
      <span className="tpl-dot" style={{ background: f.color }} />
      <span className="tpl-name">
        {fullName}
        {f.type === 'csv' && <span className="tpl-auto">{pick('自适应', 'auto')}</span>}
      </span>
      <span className="tpl-value" data-testid="tpl-value">
        {value}
      </span>
    </div>
  );
}

/** The rows of a split-values field's channels, as far as the newest lines carried them. */
function channelRows(t: FrameTemplate, f: FieldDef, stats: FrameStats, decimals: number): React.ReactNode[] {
  const latest = stats.latest[f.id];
  const rows: React.ReactNode[] = [];
  for (let k = 1; k <= MAX_CHANNELS; k++) {
    const ch = stats.latest[`${f.id}#${k}`];
    if (!ch) break;
    // a channel the newest line did not carry is left from an older, longer one
    const current = !!latest && ch.seq === latest.seq && ch.ts === latest.ts;
    rows.push(
      <div
        key={`${t.id}/${f.id}#${k}`}
        className="tpl-item chan"
        data-testid="tpl-legend-channel"
        title={`${f.name}${k}${pick('（点击选中该字段编辑）', ' (click to edit this field)')}`}
        onClick={() => setSelection({ kind: 'field', templateId: t.id, fieldId: f.id })}
      >
        <span className="tpl-dot" style={{ background: f.color, opacity: 0.55 }} />
        <span className="tpl-name">
          {f.name}
          {k}
        </span>
        <span className="tpl-value">{current ? formatFieldValue(ch.value, decimals) : '--'}</span>
      </div>,
    );
  }
  return rows;
}

// What the plot shows over its chart besides the measurements: the hint of an
// empty plot and the chip that counts the points that arrived past the view.
import { pick } from '../../shell/i18n';
import { Chevron } from '../../shell/ui/icons';

export function PlotEmptyHint() {
  return (
    <div className="plot-empty" data-testid="plot-empty">
      {pick('打开左侧「字段图例」的眼睛即可实时绘图', 'Open the eye of a field in the templates legend to plot it live')}
      <br />
      {pick(
        '左键拖动平移 · 中键框选缩放 · 双击保形回实时 · 滚轮缩放（轴区对应轴） · 右键图表更多设置',
        'Left drag pans · middle drag zooms a box · double-click follows again · wheel zooms (over an axis: that axis)',
      )}
    </div>
  );
}

export function PlotFollowChip({ newPoints, onFollow }: { newPoints: number; onFollow(): void }) {
  return (
    <button
      type="button"
      className="plot-follow-chip"
      data-testid="plot-follow-chip"
      title={pick('回到跟随模式，视野钉住最新数据', 'Follow the newest data again')}
      onClick={onFollow}
    >
      {pick('跟最新', 'Follow')} · {newPoints} {pick('新点', 'new')}
      <Chevron size={11} />
    </button>
  );
}

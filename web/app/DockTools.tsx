// The toolbar's panel picker and layout-edit switch, the edit overlay with its
// "+" buttons on every area, and the hint an empty dock shows.
import { useEffect, useState, type RefObject } from 'react';
import { useExtensions } from '../assistant/common/extensions';
import { addEmptyArea, clearArea, measureAreas, openPanel, type AreaRect } from './dockLayout';
import { pick, useLocale } from '../shell/i18n';
import { Icon } from '../shell/ui/icons';
import { PanelStub } from './PanelStub';
import { EXT_PANEL_PREFIX, PANEL_IDS, panelTitles } from './panels';
import { getZoomFactor } from '../shell/common/theme';

export function PanelPicker() {
  useLocale();
  const { exts } = useExtensions();
  const titles = panelTitles();
  const panels = exts.filter((e) => e.type === 'panel' && e.enabled);
  return (
    <select
      className="input panel-picker"
      data-testid="panel-picker"
      value=""
      title={pick(
        '重新添加显示区：选择面板名即加入当前活动分组；全部关闭时将新建满屏显示区',
        'Re-add a display area: picking a panel joins the active group; when all are closed a full-screen area is created',
      )}
      onChange={(e) => {
        const id = e.target.value;
        if (id) openPanel(id);
      }}
    >
      <option value="">{pick('+ 面板', '+ Panel')}</option>
      {PANEL_IDS.map((id) => (
        <option key={id} value={id}>
          {titles[id]}
        </option>
      ))}
      {panels.length > 0 && (
        <optgroup label={pick('AI 扩展面板', 'AI extension panels')}>
          {panels.map((e) => (
            <option key={e.id} value={EXT_PANEL_PREFIX + e.id}>
              {String(e.name)}（AI）
            </option>
          ))}
        </optgroup>
      )}
    </select>
  );
}

/** What the dock shows once every panel is closed: where to get panels back. */
export function EmptyDockHint() {
  useLocale();
  return (
    <PanelStub
      testId="dock-empty"
      title={pick('没有打开的面板', 'No panels open')}
      note={pick(
        '用工具栏右侧的「+ 面板」选一个面板，它会铺满这里；也可在 设置 → 工作区 选一个预设布局。',
        'Pick a panel from “+ Panel” at the right of the toolbar and it fills this space; or choose a layout preset under Settings → Workspace.',
      )}
    />
  );
}

export function LayoutEditToggle(props: { on: boolean; onToggle: () => void }) {
  useLocale();
  return (
    <button
      className={props.on ? 'btn icon-btn warn' : 'btn icon-btn'}
      data-testid="layout-edit"
      aria-pressed={props.on}
      title={pick(
        '编辑显示区布局：沿显示区边缘的 + 号向对应方向新建空显示区',
        'Edit layout: use the + buttons on area edges to add empty areas in that direction',
      )}
      onClick={props.onToggle}
    >
      <Icon name="layout" />
    </button>
  );
}

const EDGES = [
  { dir: 'left', cls: 'le-btn le-left', zh: '向左新建显示区', en: 'Add area to the left' },
  { dir: 'right', cls: 'le-btn le-right', zh: '向右新建显示区', en: 'Add area to the right' },
  { dir: 'above', cls: 'le-btn le-top', zh: '向上新建显示区', en: 'Add area above' },
  { dir: 'below', cls: 'le-btn le-bottom', zh: '向下新建显示区', en: 'Add area below' },
] as const;

export function LayoutEditOverlay(props: { container: RefObject<HTMLElement | null> }) {
  useLocale();
  const [areas, setAreas] = useState<AreaRect[]>([]);

  useEffect(() => {
    const measure = () => {
      const el = props.container.current;
      if (el) setAreas(measureAreas(el, getZoomFactor()));
    };
    measure();
    const timer = setInterval(measure, 400);
    window.addEventListener('resize', measure);
    return () => {
      clearInterval(timer);
      window.removeEventListener('resize', measure);
    };
  }, [props.container]);

  return (
    <div className="layout-edit-layer">
      {areas.map((a) => (
        <div
          key={a.id}
          className="layout-edit-group"
          data-group={a.id}
          style={{ left: a.left, top: a.top, width: a.width, height: a.height }}
        >
          {EDGES.map((e) => (
            <button key={e.dir} className={e.cls} title={pick(e.zh, e.en)} onClick={() => addEmptyArea(a.id, e.dir, a)}>
              +
            </button>
          ))}
          <button
            className="le-clear"
            title={pick('清空该显示区内所有面板（显示区随之消失）', 'Close all panels in this area (the area disappears with them)')}
            onClick={() => clearArea(a.id)}
          >
            {pick('清空', 'Clear')}
          </button>
        </div>
      ))}
    </div>
  );
}

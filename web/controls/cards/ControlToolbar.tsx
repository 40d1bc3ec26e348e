// The toolbar of the active page: add a slider, grid size, tidy, lock, and the sidebar toggle.
import { pick } from '../../shell/i18n';
import { addCard, setPageCols, setPageLocked, setPageRows, tidyPage, type ControlPage } from './controlPages';

const COLS = [4, 6, 8, 10, 12, 16, 20, 24];
const ROWS = [4, 6, 8, 10, 12, 16, 20, 24, 32, 48];

export function ControlToolbar(props: { page: ControlPage; sidebarOpen: boolean; onToggleSidebar: () => void }) {
  const { page } = props;
  return (
    <div className="control-tools">
      <button
        type="button"
        className="tool"
        data-testid="add-slider"
        title={pick('添加滑条卡片', 'Add slider card')}
        onClick={() => addCard(page.id, 'slider')}
      >
        {pick('＋滑条', '+Slider')}
      </button>
      <select title={pick('网格列数', 'Grid columns')} value={page.cols} onChange={(e) => setPageCols(page.id, Number(e.target.value))}>
        {COLS.map((n) => (
          <option key={n} value={n}>
            {pick(`${n} 列`, `${n} col`)}
          </option>
        ))}
      </select>
      <select title={pick('网格行数', 'Grid rows')} value={page.rows} onChange={(e) => setPageRows(page.id, Number(e.target.value))}>
        {ROWS.map((n) => (
          <option key={n} value={n}>
            {pick(`${n} 行`, `${n} row`)}
          </option>
        ))}
      </select>
      <button
        type="button"
        className="tool"
        title={pick('整理：清除重叠并重新排布当前页卡片', 'Tidy: clear overlaps and rearrange this page')}
        onClick={() => tidyPage(page.id)}
      >
        ⊞
      </button>
      <button
        type="button"
        className={`tool${page.locked ? ' on' : ''}`}
        data-testid="lock-page"
        title={
          page.locked
            ? pick('已锁定：卡片不可拖动/调整，仅可操作。点击解锁', 'Locked: cards can be used but not moved or resized. Click to unlock')
            : pick(
                '未锁定：可拖动卡片位置与右下角调整大小。点击锁定',
                'Unlocked: drag cards and resize them from the corner. Click to lock',
              )
        }
        onClick={() => setPageLocked(page.id, !page.locked)}
      >
        {page.locked ? pick('已锁定', 'Locked') : pick('未锁定', 'Unlocked')}
      </button>
      <button
        type="button"
        className={`tool${props.sidebarOpen ? ' on' : ''}`}
        data-testid="toggle-sidebar"
        title={pick('打开/收起控件与命令侧栏', 'Toggle widgets & commands sidebar')}
        onClick={props.onToggleSidebar}
      >
        ☰
      </button>
    </div>
  );
}

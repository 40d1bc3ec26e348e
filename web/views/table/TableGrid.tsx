// The table's rows under their header: the header sorts by a column and hides a field column;
// only the rows in view (plus a few) are built, in pooled slots.
import { memo, type ReactElement } from 'react';
import type { FrameRow } from '../../shell/ipc/channelClient';
import { translate } from '../../shell/i18n';
import { requestLocate } from '../common/locateRequests';
import { cellText, nextSort, ROW_PX, rowPoolSize, virtualWindow, type Column, type Sort } from './tableModel';

interface RowProps {
  row: FrameRow;
  /** the row's place in the shown rows */
  index: number;
  columns: readonly Column[];
  width: number;
  /** frames before this row were not shown (the back end dropped them for this page) */
  afterGap: boolean;
}

/**
 * One built row. Rows are pooled: a slot keeps its element while the view
 * scrolls and only takes another row's texts and place, so scrolling builds
 * no elements, and a slot whose row stays in view is not rendered again.
 */
const TableRow = memo(function TableRow({ row, index, columns, width, afterGap }: RowProps) {
  return (
    <div
      className={`tbl-row${row.valid ? '' : ' err'}${afterGap ? ' after-gap' : ''}`}
      data-row={index}
      style={{ transform: `translateY(${ROW_PX + index * ROW_PX}px)`, width }}
      title={row.error || (afterGap ? `${translate('tbl.gap')} · ${translate('tbl.locate')}` : translate('tbl.locate'))}
      onClick={() => requestLocate(row.seq)}
    >
      {columns.map((c) => (
        <div key={c.key} className="tbl-cell" style={{ width: c.width }}>
          {cellText(row, c)}
        </div>
      ))}
    </div>
  );
});

function HeaderCell(props: {
  column: Column;
  sort: Sort | null;
  setSort(change: (s: Sort | null) => Sort | null): void;
  hide(key: string): void;
}) {
  const { column: c, sort } = props;
  const mark = sort?.key === c.key ? (sort.dir === 1 ? ' ▲' : ' ▼') : '';
  return (
    <div
      className="tbl-hcell"
      style={{ width: c.width }}
      title={`${translate('tbl.sortBy')}：${c.label}`}
      onClick={() => props.setSort((s) => nextSort(s, c.key))}
    >
      <span className="tbl-hlabel">
        {c.label}
        {mark}
      </span>
      {c.field && (
        <button
          className="tbl-hide"
          title={translate('tbl.hideCol')}
          onClick={(e) => {
            e.stopPropagation();
            props.hide(c.key);
          }}
        >
          ×
        </button>
      )}
    </div>
  );
}

export function TableGrid(props: {
  shown: readonly FrameRow[];
  columns: readonly Column[];
  width: number;
  /** the first row in view and the height of the view */
  topRow: number;
  viewHeight: number;
  gapBefore: ReadonlySet<FrameRow>;
  sort: Sort | null;
  setSort(change: (s: Sort | null) => Sort | null): void;
  hide(key: string): void;
}) {
  const { shown, columns, width } = props;
  const win = virtualWindow(props.topRow * ROW_PX, props.viewHeight, shown.length);
  const pool = rowPoolSize(props.viewHeight);
  // in slot order, so the elements keep their order in the page and are never moved
  const rowsBuilt: ReactElement[] = [];
  for (let slot = 0; slot < pool; slot++) {
    const i = win.first + ((slot - (win.first % pool) + pool) % pool);
    if (i >= win.end) continue;
    rowsBuilt.push(
      <TableRow key={slot} row={shown[i]} index={i} columns={columns} width={width} afterGap={props.gapBefore.has(shown[i])} />,
    );
  }
  return (
    <div className="tbl-box" style={{ height: ROW_PX + ROW_PX * shown.length, width }}>
      <div className="tbl-header" style={{ width }}>
        {columns.map((c) => (
          <HeaderCell key={c.key} column={c} sort={props.sort} setSort={props.setSort} hide={props.hide} />
        ))}
      </div>
      {rowsBuilt}
    </div>
  );
}

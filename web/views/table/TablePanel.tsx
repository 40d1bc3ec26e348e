// The frame table: one line per decoded frame with time, template, a column
// per field of every template and status; filter, three-state sort, hidden
// columns, pause, clear, the row limit, CSV and XLSX export of what is shown.
// Only the visible rows (plus a few) are built.
import { useMemo, useRef, useState } from 'react';
import type { FrameRow } from '../../shell/ipc/channelClient';
import { translate, useLocale } from '../../shell/i18n';
import { EmptyState } from '../common/EmptyState';
import { useTableSnapshot } from './tableStore';
import {
  fieldColumns,
  FIELD_MIN_WIDTH,
  filterQuery,
  shownFieldColumns,
  TPL_COLUMN,
  TS_COLUMN,
  VALID_COLUMN,
  visibleTableRows,
  type Column,
  type Sort,
} from './tableModel';
import { TableGrid } from './TableGrid';
import { TableToolbar, type HiddenColumns } from './TableToolbar';
import { useTableExport } from './useTableExport';
import { useTableViewport } from './useTableViewport';
import { useRules } from '../templates/rulesStore';
import './table.css';

// built once: filter and sort rerun on every publication
const COLLATOR = new Intl.Collator('zh');
const NO_ROWS: readonly FrameRow[] = [];
const FIXED_WIDTH = TS_COLUMN.width + TPL_COLUMN.width + VALID_COLUMN.width;

/** The field columns a user hid, by key. */
function useHiddenColumns(): HiddenColumns {
  const [hidden, setHidden] = useState<ReadonlySet<string>>(() => new Set());
  const toggle = (key: string, hide: boolean) =>
    setHidden((h) => {
      const next = new Set(h);
      if (hide) next.add(key);
      else next.delete(key);
      return next;
    });
  return { hidden, toggle, showAll: () => setHidden(new Set()) };
}

export function TablePanel() {
  useLocale();
  const snap = useTableSnapshot();
  const templates = useRules().templates;
  // paused, the table keeps showing the rows it had
  const remembered = useRef<readonly FrameRow[]>(snap.paused ? NO_ROWS : snap.rows);
  if (!snap.paused) remembered.current = snap.rows;
  const source = remembered.current;

  const [sort, setSort] = useState<Sort | null>(null);
  const [filterText, setFilterText] = useState('');
  const hiddenColumns = useHiddenColumns();

  const query = filterQuery(filterText);
  const shown = useMemo(() => visibleTableRows(source, query, sort, COLLATOR), [source, query, sort]);
  const allFields = useMemo(() => fieldColumns(templates), [templates]);
  const fields = useMemo(() => shownFieldColumns(allFields, hiddenColumns.hidden), [allFields, hiddenColumns.hidden]);
  const hasRows = shown.length > 0;
  const view = useTableViewport(hasRows, shown.length, !sort && filterText === '' && !snap.paused);
  const exports = useTableExport(shown, fields);

  const fieldW = fields.length ? Math.max(FIELD_MIN_WIDTH, (view.size.w - FIXED_WIDTH) / fields.length) : FIELD_MIN_WIDTH;
  const columns = useMemo<Column[]>(
    () => [TS_COLUMN, TPL_COLUMN, ...fields.map((c) => ({ ...c, width: fieldW })), VALID_COLUMN],
    [fields, fieldW],
  );
  const boxW = Math.max(view.size.w, FIXED_WIDTH + fields.length * fieldW);

  return (
    <div className="tbl" data-testid="panel-table">
      <TableToolbar
        snap={snap}
        filterText={filterText}
        setFilterText={setFilterText}
        fields={allFields}
        columns={hiddenColumns}
        exports={exports}
      />
      {!hasRows ? (
        <EmptyState title={translate('tbl.empty')} hint={[translate('tbl.emptyHint1'), translate('tbl.emptyHint2')]} />
      ) : (
        <div className="tbl-area" ref={view.areaRef} onScroll={view.onScroll}>
          <TableGrid
            shown={shown}
            columns={columns}
            width={boxW}
            topRow={view.topRow}
            viewHeight={view.size.h}
            gapBefore={snap.gapBefore}
            sort={sort}
            setSort={setSort}
            hide={(key) => hiddenColumns.toggle(key, true)}
          />
        </div>
      )}
    </div>
  );
}

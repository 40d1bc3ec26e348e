// The frame table: one line per decoded frame with time, template, a column
// per field of every template and status; filter, three-state sort, hidden
// columns, pause, clear, the row limit, CSV and XLSX export of what is shown.
// Only the visible rows (plus a few) are built.
import { flushSync } from 'react-dom';
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactElement } from 'react';
import type { FrameRow } from '../../shell/ipc/channelClient';
import { fileTimeStamp } from '../../shell/common/exportImport';
import { rejectionMessage } from '../../shell/ipc/errors';
import { translate, useLocale } from '../../shell/i18n';
import { Icon } from '../../shell/ui/icons';
import { invoke, shell } from '../../shell/ipc/ipc';
import { EmptyState } from '../common/EmptyState';
import { clearTable, setTableMaxRows, setTablePaused, useTableSnapshot } from './tableStore';
import { csvText, EXPORT_PREFIX, exportTable, xlsxBytes } from './tableExport';
import {
  atBottom,
  cellText,
  fieldColumns,
  FIELD_MIN_WIDTH,
  filterQuery,
  LIMIT_CHOICES,
  nextSort,
  rowAt,
  ROW_PX,
  shownFieldColumns,
  TPL_COLUMN,
  TS_COLUMN,
  VALID_COLUMN,
  rowPoolSize,
  virtualWindow,
  visibleTableRows,
  wheelPixels,
  type Column,
  type Sort,
} from './tableModel';
import { requestLocate } from '../common/locateRequests';
import { useRules } from '../templates/rulesStore';
import './table.css';

// built once: filter and sort rerun on every publication
const COLLATOR = new Intl.Collator('zh');
const NO_ROWS: readonly FrameRow[] = [];
const FIXED_WIDTH = TS_COLUMN.width + TPL_COLUMN.width + VALID_COLUMN.width;
const SCROLL_QUIET_MS = 150;
// a page that draws no frames (hidden) goes on after this
const PAINT_WAIT_MS = 100;

/** Resolves once the browser has drawn what was rendered (or after a short wait when it draws nothing). */
function afterPaint(): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, PAINT_WAIT_MS);
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(timer);
        resolve();
      }, 0),
    );
  });
}

function ColumnsIcon() {
  return (
    <svg
      width="14"
      height="14"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="2"
      strokeLinecap="round"
      aria-hidden="true"
    >
      <rect x="3" y="4" width="18" height="16" rx="2" />
      <path d="M9 4v16M15 4v16" />
    </svg>
  );
}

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

export function TablePanel() {
  useLocale();
  const snap = useTableSnapshot();
  const templates = useRules().templates;
  const remembered = useRef<readonly FrameRow[]>(snap.paused ? NO_ROWS : snap.rows);
  if (!snap.paused) remembered.current = snap.rows;
  const source = remembered.current;

  const [sort, setSort] = useState<Sort | null>(null);
  const [filterText, setFilterText] = useState('');
  const [hidden, setHidden] = useState<ReadonlySet<string>>(() => new Set());
  // the first row in view: scrolling within a row renders nothing
  const [topRow, setTopRow] = useState(0);
  const [viewport, setViewport] = useState({ w: 0, h: 240 });
  const [colsOpen, setColsOpen] = useState(false);
  const [exportError, setExportError] = useState<string | null>(null);
  const [exporting, setExporting] = useState(false);
  const following = useRef(true);
  const areaRef = useRef<HTMLDivElement>(null);
  const scrollQuiet = useRef<ReturnType<typeof setTimeout> | null>(null);
  const colsRef = useRef<HTMLDivElement>(null);

  const query = filterQuery(filterText);
  const shown = useMemo(() => visibleTableRows(source, query, sort, COLLATOR), [source, query, sort]);
  const allFields = useMemo(() => fieldColumns(templates), [templates]);
  const fields = useMemo(() => shownFieldColumns(allFields, hidden), [allFields, hidden]);
  const fieldW = fields.length ? Math.max(FIELD_MIN_WIDTH, (viewport.w - FIXED_WIDTH) / fields.length) : FIELD_MIN_WIDTH;
  const columns = useMemo<Column[]>(
    () => [TS_COLUMN, TPL_COLUMN, ...fields.map((c) => ({ ...c, width: fieldW })), VALID_COLUMN],
    [fields, fieldW],
  );
  const boxW = Math.max(viewport.w, FIXED_WIDTH + fields.length * fieldW);
  const win = virtualWindow(topRow * ROW_PX, viewport.h, shown.length);
  const pool = rowPoolSize(viewport.h);
  // the scrolling area exists only while there are rows: its listeners go on when it appears
  const hasRows = shown.length > 0;

  // the viewport is measured whenever the area is resized; the wheel scrolls it directly
  useLayoutEffect(() => {
    const el = areaRef.current;
    if (!el) return;
    const measure = () => setViewport({ w: el.clientWidth, h: el.clientHeight || 240 });
    measure();
    const ro = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    const onWheel = (e: WheelEvent) => {
      const { dx, dy } = wheelPixels(e);
      if (!dx && !dy) return;
      e.preventDefault();
      // rows take no hover while the wheel moves them under a still pointer:
      // each step would otherwise restyle the row that comes under it. Only
      // the wheel does this, so rows stay clickable while following new ones.
      el.classList.add('scrolling');
      if (scrollQuiet.current) clearTimeout(scrollQuiet.current);
      scrollQuiet.current = setTimeout(() => el.classList.remove('scrolling'), SCROLL_QUIET_MS);
      el.scrollTop += dy;
      el.scrollLeft += dx;
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => {
      ro?.disconnect();
      el.removeEventListener('wheel', onWheel);
    };
  }, [hasRows]);

  // keep to the newest row while the view was at the bottom
  useLayoutEffect(() => {
    const el = areaRef.current;
    if (!el || !following.current) return;
    if (sort || filterText !== '' || snap.paused) return;
    el.scrollTop = el.scrollHeight;
    setTopRow(rowAt(el.scrollTop));
  }, [shown.length, sort, filterText, snap.paused]);

  useEffect(
    () => () => {
      if (scrollQuiet.current) clearTimeout(scrollQuiet.current);
    },
    [],
  );

  useEffect(() => {
    if (!colsOpen) return;
    const away = (e: MouseEvent) => {
      if (!colsRef.current?.contains(e.target as Node)) setColsOpen(false);
    };
    window.addEventListener('mousedown', away);
    return () => window.removeEventListener('mousedown', away);
  }, [colsOpen]);

  const onScroll = () => {
    const el = areaRef.current;
    if (!el) return;
    following.current = atBottom(el.scrollTop, el.clientHeight, el.scrollHeight);
    const top = rowAt(el.scrollTop);
    // the rows change in the frame that scrolls, not one frame later
    if (top !== topRow) flushSync(() => setTopRow(top));
  };

  const toggleHidden = (key: string, hide: boolean) =>
    setHidden((h) => {
      const next = new Set(h);
      if (hide) next.add(key);
      else next.delete(key);
      return next;
    });

  const exportAs = async (kind: 'csv' | 'xlsx') => {
    setExportError(null);
    try {
      const path = await shell.saveDialog({
        title: translate('tbl.exportTitle'),
        defaultPath: `${EXPORT_PREFIX}-${fileTimeStamp()}.${kind}`,
        filters: [kind === 'csv' ? { name: 'CSV 文件', extensions: ['csv'] } : { name: 'Excel 工作簿', extensions: ['xlsx'] }],
      });
      if (!path) return;
      setExporting(true);
      // the notice is drawn before the workbook's work holds the page
      await afterPaint();
      const table = exportTable(shown, fields);
      if (kind === 'csv') await invoke('save_text_file', { path, content: csvText(table) });
      else await invoke('save_binary_file', { path, content: await xlsxBytes(table) });
    } catch (e) {
      console.error('导出失败', e);
      setExportError(`${translate('c.exportFail')}${rejectionMessage(e)}`);
    } finally {
      setExporting(false);
    }
  };

  const headerCell = (c: Column) => {
    const mark = sort?.key === c.key ? (sort.dir === 1 ? ' ▲' : ' ▼') : '';
    return (
      <div
        key={c.key}
        className="tbl-hcell"
        style={{ width: c.width }}
        title={`${translate('tbl.sortBy')}：${c.label}`}
        onClick={() => setSort((s) => nextSort(s, c.key))}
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
              toggleHidden(c.key, true);
            }}
          >
            ×
          </button>
        )}
      </div>
    );
  };

  // in slot order, so the elements keep their order in the page and are never moved
  const rowsBuilt: ReactElement[] = [];
  for (let slot = 0; slot < pool; slot++) {
    const i = win.first + ((slot - (win.first % pool) + pool) % pool);
    if (i >= win.end) continue;
    rowsBuilt.push(<TableRow key={slot} row={shown[i]} index={i} columns={columns} width={boxW} afterGap={snap.gapBefore.has(shown[i])} />);
  }

  return (
    <div className="tbl" data-testid="panel-table">
      <div className="tbl-bar">
        <button
          className={`icon-btn${snap.paused ? ' warn' : ''}`}
          title={translate(snap.paused ? 'tbl.resume' : 'tbl.pause')}
          aria-label={translate(snap.paused ? 'tbl.resume' : 'tbl.pause')}
          onClick={() => setTablePaused(!snap.paused)}
        >
          <Icon name={snap.paused ? 'play' : 'pause'} />
        </button>
        <button className="icon-btn" title={translate('tbl.clear')} aria-label={translate('tbl.clear')} onClick={clearTable}>
          <Icon name="trash" />
        </button>
        <select
          className="input tbl-limit"
          title={translate('tbl.cap')}
          value={snap.maxRows}
          onChange={(e) => setTableMaxRows(Number(e.target.value))}
        >
          {(LIMIT_CHOICES.includes(snap.maxRows) ? LIMIT_CHOICES : [...LIMIT_CHOICES, snap.maxRows].sort((a, b) => a - b)).map((n) => (
            <option key={n} value={n}>
              {translate('tbl.cache')} {n}
            </option>
          ))}
        </select>
        <input
          className="input tbl-filter"
          placeholder={translate('tbl.filter')}
          value={filterText}
          onChange={(e) => setFilterText(e.target.value)}
        />
        <div className="tbl-cols" ref={colsRef}>
          <button
            className="icon-btn"
            title={translate('tbl.columns')}
            aria-label={translate('tbl.columns')}
            onClick={() => setColsOpen((o) => !o)}
          >
            <ColumnsIcon />
          </button>
          {colsOpen && (
            <div className="tbl-cols-pop" data-testid="tbl-cols">
              {allFields.length === 0 ? (
                <div className="tbl-cols-none">{translate('tbl.noCols')}</div>
              ) : (
                <>
                  {allFields.map((c) => (
                    <label key={c.key} className="chk">
                      <input type="checkbox" checked={!hidden.has(c.key)} onChange={(e) => toggleHidden(c.key, !e.target.checked)} />
                      {c.label}
                    </label>
                  ))}
                  <button className="btn" onClick={() => setHidden(new Set())}>
                    {translate('tbl.showAll')}
                  </button>
                </>
              )}
            </div>
          )}
        </div>
        {snap.capped && (
          <span className="tbl-capped" title={translate('tbl.capped')}>
            {translate('tbl.truncated')}
          </span>
        )}
        {snap.skipped > 0 && (
          <span className="tbl-skipped" data-testid="tbl-skipped" data-skipped={snap.skipped}>
            {translate('tbl.skipped', { n: snap.skipped })}
          </span>
        )}
        {exportError && (
          <span className="tbl-export-err" role="alert" title={exportError} onClick={() => setExportError(null)}>
            {exportError}
          </span>
        )}
        <span className="tbl-spacer" />
        {exporting && (
          <span className="tbl-exporting" role="status" data-testid="tbl-exporting">
            {translate('tbl.exporting')}
          </span>
        )}
        <button className="btn" title={translate('tbl.exportCsv')} disabled={exporting} onClick={() => void exportAs('csv')}>
          CSV
        </button>
        <button className="btn" title={translate('tbl.exportExcel')} disabled={exporting} onClick={() => void exportAs('xlsx')}>
          XLSX
        </button>
      </div>
      {!hasRows ? (
        <EmptyState title={translate('tbl.empty')} hint={[translate('tbl.emptyHint1'), translate('tbl.emptyHint2')]} />
      ) : (
        <div className="tbl-area" ref={areaRef} onScroll={onScroll}>
          <div className="tbl-box" style={{ height: ROW_PX + ROW_PX * shown.length, width: boxW }}>
            <div className="tbl-header" style={{ width: boxW }}>
              {columns.map(headerCell)}
            </div>
            {rowsBuilt}
          </div>
        </div>
      )}
    </div>
  );
}

// The table's bar: pause, clear, the row limit, the filter, the column picker, what the rows
// lost (cut to the limit, frames the back end dropped for this page), the export and its notices.
import { useEffect, useRef, useState } from 'react';
import { translate } from '../../shell/i18n';
import { Icon } from '../../shell/ui/icons';
import { clearTable, setTableMaxRows, setTablePaused, type TableSnapshot } from './tableStore';
import { LIMIT_CHOICES, type Column } from './tableModel';
import type { TableExport } from './useTableExport';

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

/** Which field columns are hidden, and how to change it. */
export interface HiddenColumns {
  hidden: ReadonlySet<string>;
  toggle(key: string, hide: boolean): void;
  showAll(): void;
}

/** The column picker: a checkbox per field column; a press elsewhere closes it. */
function ColumnPicker({ fields, columns }: { fields: readonly Column[]; columns: HiddenColumns }) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const away = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) setOpen(false);
    };
    window.addEventListener('mousedown', away);
    return () => window.removeEventListener('mousedown', away);
  }, [open]);

  return (
    <div className="tbl-cols" ref={ref}>
      <button
        className="icon-btn"
        title={translate('tbl.columns')}
        aria-label={translate('tbl.columns')}
        onClick={() => setOpen((o) => !o)}
      >
        <ColumnsIcon />
      </button>
      {open && (
        <div className="tbl-cols-pop" data-testid="tbl-cols">
          {fields.length === 0 ? (
            <div className="tbl-cols-none">{translate('tbl.noCols')}</div>
          ) : (
            <>
              {fields.map((c) => (
                <label key={c.key} className="chk">
                  <input type="checkbox" checked={!columns.hidden.has(c.key)} onChange={(e) => columns.toggle(c.key, !e.target.checked)} />
                  {c.label}
                </label>
              ))}
              <button className="btn" onClick={columns.showAll}>
                {translate('tbl.showAll')}
              </button>
            </>
          )}
        </div>
      )}
    </div>
  );
}

export function TableToolbar(props: {
  snap: TableSnapshot;
  filterText: string;
  setFilterText(text: string): void;
  /** every field column, hidden ones too */
  fields: readonly Column[];
  columns: HiddenColumns;
  exports: TableExport;
}) {
  const { snap, exports } = props;
  const limits = LIMIT_CHOICES.includes(snap.maxRows) ? LIMIT_CHOICES : [...LIMIT_CHOICES, snap.maxRows].sort((a, b) => a - b);
  return (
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
        {limits.map((n) => (
          <option key={n} value={n}>
            {translate('tbl.cache')} {n}
          </option>
        ))}
      </select>
      <input
        className="input tbl-filter"
        placeholder={translate('tbl.filter')}
        value={props.filterText}
        onChange={(e) => props.setFilterText(e.target.value)}
      />
      <ColumnPicker fields={props.fields} columns={props.columns} />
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
      {exports.error && (
        <span className="tbl-export-err" role="alert" title={exports.error} onClick={exports.clearError}>
          {exports.error}
        </span>
      )}
      <span className="tbl-spacer" />
      {exports.exporting && (
        <span className="tbl-exporting" role="status" data-testid="tbl-exporting">
          {translate('tbl.exporting')}
        </span>
      )}
      <button className="btn" title={translate('tbl.exportCsv')} disabled={exports.exporting} onClick={() => void exports.exportAs('csv')}>
        CSV
      </button>
      <button
        className="btn"
        title={translate('tbl.exportExcel')}
        disabled={exports.exporting}
        onClick={() => void exports.exportAs('xlsx')}
      >
        XLSX
      </button>
    </div>
  );
}

// The frame canvas's toolbar: save, the sync error, the archive's figures, the
// frame on screen, cell size, undo and redo, stepping, following and clearing.
import { useState } from 'react';
import { pick, translate } from '../../shell/i18n';
import { Icon } from '../../shell/ui/icons';
import { ARCHIVE_MAX_BYTES, ARCHIVE_MAX_FRAMES, type ArchiveStats } from '../frames/frameArchive';
import { redoRules, undoRules } from '../templates/rulesHistory';
import { CELL_MAX, CELL_MIN, formatByteCount } from './frameCanvasModel';
import type { SaveState } from './useTemplateSave';

const DISK = 'M3 2h8l2 2v9H3zM5 2v4h5V2M5 13V9h6v4';
const CHECK = 'M3 8.5l3 3 7-7';
const WARN = 'M8 2l6 11H2zM8 6v3.5M8 11.5v.5';
const RING = 'M8 2.5a5.5 5.5 0 1 0 0 11a5.5 5.5 0 1 0 0-11M8 6.5a1.5 1.5 0 1 0 0 3a1.5 1.5 0 1 0 0-3';

function ToolIcon(props: { d: string }) {
  return (
    <svg width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinejoin="round" aria-hidden>
      <path d={props.d} />
    </svg>
  );
}

export interface FrameCanvasToolbarProps {
  save: SaveState;
  onSave: () => void;
  syncError: string | null;
  stats: ArchiveStats;
  /** the frame on screen, or the skeleton note */
  nav: string;
  cell: number;
  onCell: (cell: number) => void;
  canUndo: boolean;
  canRedo: boolean;
  following: boolean;
  onStep: (delta: number) => void;
  onFollow: () => void;
  onClear: () => void;
}

export function FrameCanvasToolbar(p: FrameCanvasToolbarProps) {
  const [errOpen, setErrOpen] = useState(false);
  const { save, stats, syncError } = p;
  const saveTitle =
    save === 'ok'
      ? pick('已保存并同步到解析内核', 'Saved & synced to parser core')
      : save === 'err'
        ? pick('保存失败：模板格式未通过解析内核校验', 'Save failed: template rejected by parser core')
        : pick('保存协议模板（立即同步到本地与解析内核）', 'Save template (syncs to local & parser core)');
  return (
    <div className="fc-toolbar">
      <button
        type="button"
        className={`fc-btn fc-save ${save}`}
        data-testid="fc-save"
        data-state={save}
        title={saveTitle}
        disabled={save === 'saving'}
        onClick={p.onSave}
      >
        <ToolIcon d={save === 'ok' ? CHECK : save === 'err' ? WARN : DISK} />
      </button>
      {syncError ? (
        <button type="button" className={`fc-chip fc-err ${errOpen ? 'open' : ''}`} title={syncError} onClick={() => setErrOpen((v) => !v)}>
          {errOpen
            ? `${pick('校验未通过', 'Validation failed')}: ${syncError}`
            : pick('校验未通过（点击查看原因）', 'Validation failed (click for reason)')}
        </button>
      ) : null}
      <span
        className="fc-chip"
        data-testid="fc-archive"
        title={translate('fc.archiveTitle', { frames: ARCHIVE_MAX_FRAMES, mb: ARCHIVE_MAX_BYTES / 1_048_576 })}
      >
        <span className="fc-accent">{stats.frames}</span> {pick('帧', 'fr')} · {formatByteCount(stats.bytes)}
        {stats.skipped > 0 ? (
          <span className="fc-flt" data-testid="fc-skipped" data-skipped={stats.skipped}>
            {pick(`未显示 ${stats.skipped} 帧`, `${stats.skipped} fr not shown`)}
          </span>
        ) : null}
        {stats.dropped > 0 ? (
          <span className="fc-flt" data-testid="fc-dropped" title={translate('fc.droppedTitle')}>
            {pick('滤', 'flt')} {formatByteCount(stats.dropped)}
          </span>
        ) : null}
      </span>
      <span className="fc-nav" data-testid="fc-nav">
        {p.nav}
      </span>
      <label className="fc-size" title={pick('单元格尺寸', 'Cell size')}>
        <input
          type="range"
          min={CELL_MIN}
          max={CELL_MAX}
          value={p.cell}
          data-testid="fc-cell"
          onChange={(e) => p.onCell(Number(e.target.value))}
        />
        <span>{p.cell}</span>
      </label>
      <button type="button" className="fc-btn" title={pick('撤销 (Ctrl+Z)', 'Undo (Ctrl+Z)')} disabled={!p.canUndo} onClick={undoRules}>
        ↶
      </button>
      <button type="button" className="fc-btn" title={pick('重做 (Ctrl+Y)', 'Redo (Ctrl+Y)')} disabled={!p.canRedo} onClick={redoRules}>
        ↷
      </button>
      <span className="fc-spacer" />
      <button
        type="button"
        className="fc-btn"
        data-testid="fc-prev"
        title={pick('上一帧 (←)', 'Previous frame (←)')}
        onClick={() => p.onStep(-1)}
      >
        ◀
      </button>
      <button
        type="button"
        className={`fc-btn ${p.following ? 'on' : ''}`}
        data-testid="fc-follow"
        data-following={p.following ? 'true' : 'false'}
        title={pick('跟随最新有效帧（页签切换即跟随该类型）', 'Follow latest valid frame (tab switch follows that type)')}
        onClick={p.onFollow}
      >
        {p.following ? <ToolIcon d={RING} /> : <Icon name="play" size={14} />}
      </button>
      <button
        type="button"
        className="fc-btn"
        data-testid="fc-next"
        title={pick('下一帧 (→)', 'Next frame (→)')}
        onClick={() => p.onStep(1)}
      >
        ▶
      </button>
      <button
        type="button"
        className="fc-btn"
        data-testid="fc-clear"
        title={pick('清空帧归档字节池', 'Clear frame archive')}
        onClick={p.onClear}
      >
        <Icon name="trash" size={14} />
      </button>
    </div>
  );
}

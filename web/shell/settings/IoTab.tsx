// The settings dialog's "io" tab: export and import of each kind of data.
import {
  exportData,
  exportEnvelope,
  importByKind,
  importEnvelope,
  unwrapTwice,
  KIND_COMMANDS,
  KIND_CONTROLS,
  KIND_FULL,
  KIND_TEMPLATES,
  type ExportKind,
} from '../common/exportImport';
import { errorText } from '../ipc/ipc';
import { translate as t, type TextKey } from '../i18n';
import { Row } from '../ui/dialogKit';
import type { Say } from './tabTypes';

interface IoRow {
  kind: ExportKind;
  label: TextKey;
  tip: TextKey;
  done: TextKey;
}

const IO_ROWS: readonly IoRow[] = [
  { kind: KIND_FULL, label: 'set.exportFull', tip: 'set.io.full.tip', done: 'set.io.full.done' },
  { kind: KIND_TEMPLATES, label: 'set.exportTemplates', tip: 'set.io.templates.tip', done: 'set.io.templates.done' },
  { kind: KIND_CONTROLS, label: 'set.exportControls', tip: 'set.io.controls.tip', done: 'set.io.controls.done' },
  { kind: KIND_COMMANDS, label: 'set.exportCommands', tip: 'set.io.commands.tip', done: 'set.io.commands.done' },
];

export function IoTab({ say }: { say: Say }) {
  const doExport = async (row: IoRow) => {
    try {
      if (await exportEnvelope(row.kind, exportData(row.kind))) say(t(row.done));
    } catch (e) {
      say(t('c.exportFail') + errorText(e), true);
    }
  };

  const doImport = async (row: IoRow) => {
    let data: unknown;
    try {
      data = await importEnvelope([row.kind]);
    } catch (e) {
      say(t('c.importFail') + errorText(e), true);
      return;
    }
    if (data === undefined) return;
    const target = row.kind === KIND_FULL ? { kind: row.kind, data } : unwrapTwice(row.kind, data);
    try {
      say(await importByKind(target.kind, target.data));
    } catch (e) {
      say(t('c.importFail') + errorText(e), true);
    }
  };

  return (
    <div className="set-section">
      {IO_ROWS.map((row) => (
        <div className="set-io-block" key={row.kind} data-io={row.kind}>
          <Row label={t(row.label)} tip={t(row.tip)}>
            <button className="btn" data-action="export" onClick={() => void doExport(row)}>
              {t('set.export')}
            </button>
            <button className="btn" data-action="import" onClick={() => void doImport(row)}>
              {t('set.import')}
            </button>
          </Row>
        </div>
      ))}
      <div className="set-note">{t('set.ioHint')}</div>
    </div>
  );
}

// The settings dialog's "workspace" tab: presets, named layouts and the canvas cell size.
import { useState } from 'react';
import { shell } from '../ipc/ipc';
import { translate as t } from '../i18n';
import { Row, Seg } from '../ui/dialogKit';
import { deleteLayoutSlot, layoutSlotsFull, MAX_SLOTS, renameLayoutSlot, useLayoutSlots, type LayoutSlot } from '../common/layoutSlots';
import { CELL_SIZES, WORKSPACES, updateSettings, useSettings, type WorkspaceId } from './appSettings';
import type { Say } from './tabTypes';

export interface WorkspaceTabProps {
  say: Say;
  onApplyPreset: (key: WorkspaceId) => void;
  onApplySavedLayout: (id: string) => boolean;
  onSaveLayout: (name: string) => boolean;
}

export function WorkspaceTab(props: WorkspaceTabProps) {
  const s = useSettings();
  const { say } = props;
  const [layoutName, setLayoutName] = useState('');
  const { slots } = useLayoutSlots();

  const pickPreset = (key: WorkspaceId) => {
    updateSettings({ workspace: key });
    props.onApplyPreset(key);
  };

  // a failed save is reported whether it came from the button or from Enter
  const saveLayout = () => {
    if (!layoutName.trim()) return;
    if (props.onSaveLayout(layoutName)) {
      setLayoutName('');
      say(t('set.layouts.saved'));
    } else if (layoutSlotsFull()) say(t('set.layouts.full', { max: MAX_SLOTS }), true);
    else say(t('set.layouts.saveFail'), true);
  };

  const applySlot = (slot: LayoutSlot) => {
    if (props.onApplySavedLayout(slot.id)) say(t('set.layouts.applied') + slot.name);
    else say(t('set.layouts.applyFail'), true);
  };

  const renameSlot = (slot: LayoutSlot) => {
    const v = window.prompt(t('set.layouts.renamePrompt'), slot.name);
    if (v !== null && v.trim()) renameLayoutSlot(slot.id, v);
  };

  const deleteSlot = async (slot: LayoutSlot) => {
    if (await shell.confirm(t('set.layouts.deleteAsk', { name: slot.name }))) deleteLayoutSlot(slot.id);
  };

  return (
    <div className="set-section">
      <Row label={t('set.preset')} tip={t('set.preset.tip')}>
        <div className="preset-grid">
          {WORKSPACES.map((key) => (
            <button
              key={key}
              className={`preset-card${s.workspace === key ? ' on' : ''}`}
              data-preset={key}
              onClick={() => pickPreset(key)}
            >
              <div className="preset-name">{t(`set.preset.${key}`)}</div>
              <div className="preset-desc">{t(`set.preset.${key}.desc`)}</div>
            </button>
          ))}
        </div>
      </Row>
      <Row label={t('set.resetLayout')} tip={t('set.resetLayout.tip')}>
        <button className="btn" data-testid="set-reset-layout" onClick={() => props.onApplyPreset(s.workspace)}>
          {t('set.resetLayout')}
        </button>
      </Row>
      <Row label={t('set.layouts.save')} tip={t('set.layouts.save.tip')}>
        <input
          className="input"
          data-testid="set-layout-name"
          maxLength={24}
          placeholder={t('set.layouts.namePh')}
          value={layoutName}
          onChange={(e) => setLayoutName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') saveLayout();
          }}
        />
        <button className="btn" data-testid="set-layout-save" disabled={!layoutName.trim()} onClick={() => saveLayout()}>
          {t('c.save')}
        </button>
      </Row>
      {slots.length > 0 && (
        <Row label={t('set.layouts.title')} tip={t('set.layouts.tip')}>
          <div className="set-layout-grid">
            {slots.map((slot) => (
              <div
                key={slot.id}
                className={`set-layout-card${slot.auto ? ' auto' : ''}`}
                data-slot={slot.id}
                title={slot.auto ? t('set.layouts.autoTip') : t('set.layouts.applyTip')}
                role="button"
                tabIndex={0}
                onClick={() => applySlot(slot)}
              >
                <div className="set-layout-name">{slot.name}</div>
                <div className="set-layout-ts">{new Date(slot.ts).toLocaleString()}</div>
                {!slot.auto && (
                  <div className="set-layout-acts">
                    <button
                      title={t('c.rename')}
                      onClick={(e) => {
                        e.stopPropagation();
                        renameSlot(slot);
                      }}
                    >
                      ✎
                    </button>
                    <button
                      title={t('c.delete')}
                      onClick={(e) => {
                        e.stopPropagation();
                        void deleteSlot(slot);
                      }}
                    >
                      ×
                    </button>
                  </div>
                )}
              </div>
            ))}
          </div>
        </Row>
      )}
      <Row label={t('set.cellSize')} tip={t('set.cellSize.tip')}>
        <Seg
          items={CELL_SIZES}
          value={s.cellSize as (typeof CELL_SIZES)[number]}
          label={(v) => t(`set.cell.${v}`)}
          onPick={(v) => updateSettings({ cellSize: v })}
          testId="set-cell-size"
        />
      </Row>
    </div>
  );
}

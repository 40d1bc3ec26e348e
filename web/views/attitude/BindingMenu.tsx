// The menu of an attitude binding: first the enabled templates, then the
// numeric fields of the one chosen; a click elsewhere closes it.
import { useEffect, useState } from 'react';
import { FlyoutMenu } from '../../shell/ui/FlyoutMenu';
import { bindableFields, FIELD_TYPE_TAGS, getAttitudeState, updateAttitudeConfig, type AttitudeBindingKey } from './attitudeStore';
import { T } from './attitudeTexts';
import type { FrameTemplate } from '../templates/ruleModel';

export interface BindingMenuState {
  key: AttitudeBindingKey;
  anchor: HTMLElement;
  tplId: string | null;
}

export function BindingMenu({
  menu,
  templates,
  zoom,
  onLevel,
  onClose,
}: {
  menu: BindingMenuState;
  templates: readonly FrameTemplate[];
  zoom: number;
  onLevel: (tplId: string | null) => void;
  onClose: () => void;
}) {
  const current = getAttitudeState().config[menu.key];
  const mark = (on: boolean) => (on ? '●' : '○');
  const tpl = menu.tplId === null ? null : templates.find((t) => t.id === menu.tplId);
  return (
    <FlyoutMenu anchor={menu.anchor} zoom={zoom} minWidth={190}>
      <div data-testid="v3d-menu">
        {menu.tplId === null ? (
          <>
            <div className="ctx-title">{T.chooseTpl()}</div>
            <div
              className="ctx-item"
              onClick={() => {
                updateAttitudeConfig({ [menu.key]: null });
                onClose();
              }}
            >
              <span>{mark(current === null)}</span>
              <span className="ctx-label">{T.clear()}</span>
            </div>
            <div className="ctx-group">{T.enabled()}</div>
            {templates
              .filter((t) => t.enabled)
              .map((t) => (
                <div key={t.id} className="ctx-item" data-tpl={t.id} onClick={() => onLevel(t.id)}>
                  <span className="v3d-dot" style={{ background: t.color }} />
                  <span className="ctx-label">{t.name}</span>
                  <span className="ctx-right">›</span>
                </div>
              ))}
            {!templates.some((t) => t.enabled) && <div className="ctx-item disabled">{T.noEnabled()}</div>}
          </>
        ) : (
          <>
            <div className="ctx-title">
              <button type="button" className="v3d-back" onClick={() => onLevel(null)}>
                {T.back()}
              </button>{' '}
              / {tpl?.name ?? T.unknownTpl()}
            </div>
            <div className="ctx-group">{T.numeric()}</div>
            {bindableFields(tpl?.fields ?? []).map((f) => (
              <div
                key={f.id}
                className="ctx-item"
                data-field={f.id}
                onClick={() => {
                  updateAttitudeConfig({ [menu.key]: { tplId: menu.tplId!, fieldId: f.id } });
                  onClose();
                }}
              >
                <span>{mark(current?.tplId === menu.tplId && current?.fieldId === f.id)}</span>
                <span className="ctx-label">{f.name}</span>
                <span className="ctx-right">{FIELD_TYPE_TAGS[f.type] ?? ''}</span>
              </div>
            ))}
          </>
        )}
      </div>
    </FlyoutMenu>
  );
}

/** The open binding menu, if any; it closes on the next click anywhere. */
export function useBindingMenu() {
  const [menu, setMenu] = useState<BindingMenuState | null>(null);
  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    const t = setTimeout(() => document.addEventListener('click', close), 0);
    return () => {
      clearTimeout(t);
      document.removeEventListener('click', close);
    };
  }, [menu]);
  return [menu, setMenu] as const;
}

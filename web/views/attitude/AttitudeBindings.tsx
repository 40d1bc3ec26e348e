// The attitude view's binding controls: the template (binding its fields by
// name), Euler angles or a quaternion, a button per bound value that opens its
// menu, and for Euler angles the rotation order and the axis inversions.
import type { FrameTemplate } from '../templates/ruleModel';
import {
  EULER_KEYS,
  EULER_ORDERS,
  QUATERNION_KEYS,
  autoBindAttitude,
  bindableFields,
  updateAttitudeConfig,
  type AttitudeBindingKey,
  type AttitudeConfig,
  type EulerOrder,
} from './attitudeStore';
import { BUTTON_LABELS, T } from './attitudeTexts';
import type { BindingMenuState } from './BindingMenu';

type SetMenu = (update: (m: BindingMenuState | null) => BindingMenuState | null) => void;

export function AttitudeBindings({
  config,
  templates,
  setMenu,
}: {
  config: AttitudeConfig;
  templates: readonly FrameTemplate[];
  setMenu: SetMenu;
}) {
  const bindTemplate = (tplId: string) => {
    const tpl = templates.find((t) => t.id === tplId);
    updateAttitudeConfig(tpl ? { templateId: tplId, ...autoBindAttitude(tplId, bindableFields(tpl.fields)) } : { templateId: tplId });
  };
  return (
    <div className="v3d-controls">
      <label title={T.templateTitle()}>
        {T.template()}
        <select data-testid="v3d-template" value={config.templateId} onChange={(e) => bindTemplate(e.target.value)}>
          <option value="">{T.noTemplate()}</option>
          {templates.map((t) => (
            <option key={t.id} value={t.id}>
              {t.name}
            </option>
          ))}
        </select>
      </label>
      <button type="button" className={config.mode === 'euler' ? 'warn' : ''} onClick={() => updateAttitudeConfig({ mode: 'euler' })}>
        {T.euler()}
      </button>
      <button type="button" className={config.mode !== 'euler' ? 'warn' : ''} onClick={() => updateAttitudeConfig({ mode: 'quaternion' })}>
        {T.quat()}
      </button>
      <button
        type="button"
        data-testid="v3d-auto"
        title={T.autoTitle()}
        onClick={() => config.templateId && bindTemplate(config.templateId)}
      >
        {T.auto()}
      </button>
      <div className="v3d-binds">
        {(config.mode === 'euler' ? EULER_KEYS : QUATERNION_KEYS).map((key) => (
          <BindingButton key={key} bindingKey={key} config={config} templates={templates} setMenu={setMenu} />
        ))}
      </div>
      {config.mode === 'euler' && <EulerOptions config={config} />}
    </div>
  );
}

function BindingButton({
  bindingKey: key,
  config,
  templates,
  setMenu,
}: {
  bindingKey: AttitudeBindingKey;
  config: AttitudeConfig;
  templates: readonly FrameTemplate[];
  setMenu: SetMenu;
}) {
  const b = config[key];
  const tpl = b ? templates.find((t) => t.id === b.tplId) : undefined;
  const field = b ? tpl?.fields.find((f) => f.id === b.fieldId) : undefined;
  const label = !b ? '—' : field ? field.name : T.stale();
  const title = !b ? T.unbound() : field ? `${tpl!.name} · ${field.name}` : T.staleTitle();
  return (
    <span className="v3d-bind">
      <span className="v3d-bind-name">{BUTTON_LABELS[key]}</span>
      <button
        type="button"
        data-testid={`v3d-bind-${key}`}
        className={!b ? 'dim' : field ? '' : 'stale'}
        title={title}
        onClick={(e) => {
          e.stopPropagation();
          const anchor = e.currentTarget;
          setMenu((m) => (m?.key === key ? null : { key, anchor, tplId: null }));
        }}
      >
        {label}
      </button>
    </span>
  );
}

function EulerOptions({ config }: { config: AttitudeConfig }) {
  return (
    <>
      <label title={T.orderTitle()}>
        {T.order()}
        <select
          data-testid="v3d-order"
          value={config.order}
          onChange={(e) => updateAttitudeConfig({ order: e.target.value as EulerOrder })}
        >
          {EULER_ORDERS.map((o) => (
            <option key={o} value={o}>
              {o}
            </option>
          ))}
        </select>
      </label>
      <span>{T.invert()}</span>
      {(['X', 'Y', 'Z'] as const).map((axis) => {
        const k = `invert${axis}` as const;
        return (
          <button
            key={axis}
            type="button"
            data-testid={`v3d-inv-${axis}`}
            className={config[k] ? 'on' : ''}
            title={T.invertTitle(axis)}
            onClick={() => updateAttitudeConfig({ [k]: !config[k] })}
          >
            {axis}
          </button>
        );
      })}
    </>
  );
}

// The attitude view's toolbar: the model, importing one, the nose direction of a
// file model, resetting the camera, and the line with the live angles.
import { HEADINGS, type Heading, type ModelKind } from './attitudeModels';
import { T } from './attitudeTexts';
import type { ModelChoice } from './useModelChoice';

export function AttitudeToolbar({
  choice,
  hud,
  onResetView,
}: {
  choice: ModelChoice;
  hud: React.RefObject<HTMLSpanElement | null>;
  onResetView: () => void;
}) {
  const { kind, custom, heading } = choice;
  return (
    <div className="v3d-toolbar">
      <select
        data-testid="v3d-model"
        title={T.model()}
        value={kind === 'custom' && !custom ? 'uav' : kind}
        onChange={(e) => choice.chooseModel(e.target.value as ModelKind)}
      >
        {Object.entries(T.models()).map(([m, label]) => (
          <option key={m} value={m}>
            {label}
          </option>
        ))}
        {custom && <option value="custom">{T.customModel(custom.name)}</option>}
      </select>
      <button type="button" data-testid="v3d-import" title={T.importTitle()} onClick={() => void choice.importModel()}>
        {T.importModel()}
      </button>
      {(kind === 'cesium' || kind === 'custom') && (
        <select
          data-testid="v3d-heading"
          title={T.heading()}
          value={heading}
          onChange={(e) => choice.chooseHeading(Number(e.target.value) as Heading)}
        >
          {HEADINGS.map((h) => (
            <option key={h} value={h}>
              {T.headings()[h]}
            </option>
          ))}
        </select>
      )}
      <button type="button" title={T.resetTitle()} onClick={onResetView}>
        {T.reset()}
      </button>
      <span ref={hud} className="v3d-hud" data-testid="v3d-hud">
        {T.waiting()}
      </span>
    </div>
  );
}

// The 3D attitude view: the model turned by the bound fields (Euler angles or a
// quaternion), a toolbar for the model and the view, and the binding controls.
// three.js is loaded when the panel is first built; the drawing loop reads the
// live attitude and the current config on every drawn frame.
import { useRef } from 'react';
import { useSettings } from '../../shell/settings/appSettings';
import { useRules } from '../templates/rulesStore';
import { AttitudeBindings } from './AttitudeBindings';
import { useAttitudeState } from './attitudeStore';
import { AttitudeToolbar } from './AttitudeToolbar';
import { BindingMenu, useBindingMenu } from './BindingMenu';
import { sceneFailureText, useAttitudeScene, useThemeAttr } from './useAttitudeScene';
import { useModelChoice } from './useModelChoice';
import './attitude.css';

export function AttitudePanel() {
  const host = useRef<HTMLDivElement>(null);
  const hud = useRef<HTMLSpanElement>(null);
  const choice = useModelChoice();
  const theme = useThemeAttr();
  const { kind, heading, importRev } = choice;
  const { sceneRef, error } = useAttitudeScene(host, hud, { kind, heading, importRev, theme }, choice.onLoadError);
  const { config } = useAttitudeState();
  const templates = useRules().templates;
  const zoom = useSettings().zoom / 100;
  const [menu, setMenu] = useBindingMenu();

  return (
    <div className="v3d view3d" data-testid="panel-view3d">
      <AttitudeToolbar choice={choice} hud={hud} onResetView={() => sceneRef.current?.resetView()} />
      <div ref={host} className="v3d-canvas" data-testid="v3d-canvas" />
      {error && (
        <div className="v3d-msg" role="alert" data-testid="v3d-error">
          {sceneFailureText(error)}
        </div>
      )}
      {choice.loadMsg && (
        <div className="v3d-msg" role="alert" data-testid="v3d-load-msg">
          {choice.loadMsg}
        </div>
      )}
      <AttitudeBindings config={config} templates={templates} setMenu={setMenu} />
      {menu && (
        <BindingMenu
          menu={menu}
          templates={templates}
          zoom={zoom}
          onLevel={(tplId) => setMenu({ ...menu, tplId })}
          onClose={() => setMenu(null)}
        />
      )}
    </div>
  );
}

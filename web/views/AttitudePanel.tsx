import { pick } from '../shell/i18n';
import { PanelStub } from '../shell/PanelStub';

export function AttitudePanel() {
  return <PanelStub title={pick('3D 姿态', '3D Attitude')} testId="panel-view3d" />;
}

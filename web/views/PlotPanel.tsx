import { pick } from '../shell/i18n';
import { PanelStub } from '../shell/PanelStub';

export function PlotPanel() {
  return <PanelStub title={pick('2D 曲线', '2D Plot')} testId="panel-plot2d" />;
}

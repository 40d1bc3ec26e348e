import { pick } from '../shell/i18n';
import { PanelStub } from '../shell/PanelStub';

export function PropertiesPanel() {
  return <PanelStub title={pick('属性', 'Properties')} testId="panel-properties" />;
}

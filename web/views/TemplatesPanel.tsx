import { pick } from '../shell/i18n';
import { PanelStub } from '../shell/PanelStub';

export function TemplatesPanel() {
  return <PanelStub title={pick('协议模板', 'Templates')} testId="panel-templates" />;
}

import { pick } from '../shell/i18n';
import { PanelStub } from '../shell/PanelStub';

export function HexViewPanel() {
  return <PanelStub title={pick('Hex 数据流', 'Hex Stream')} testId="panel-hexview" />;
}

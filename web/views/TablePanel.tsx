import { pick } from '../shell/i18n';
import { PanelStub } from '../shell/PanelStub';

export function TablePanel() {
  return <PanelStub title={pick('数据表格', 'Data Table')} testId="panel-table" />;
}

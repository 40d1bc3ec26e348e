import { pick } from '../shell/i18n';
import { PanelStub } from '../shell/app/PanelStub';

export function VideoPanel() {
  return <PanelStub title={pick('图传', 'Video Link')} testId="panel-video" />;
}

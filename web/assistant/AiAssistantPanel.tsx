import { pick } from '../shell/i18n';
import { PanelStub } from '../shell/PanelStub';

export function AiAssistantPanel() {
  return <PanelStub title={pick('AI 助手', 'AI Assistant')} testId="panel-ai" />;
}

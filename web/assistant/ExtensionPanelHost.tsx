import { pick } from '../shell/i18n';
import { PanelStub } from '../shell/app/PanelStub';
import { useExtensions } from './extensions';

export function ExtensionPanelHost(props: { extId: string }) {
  const { exts } = useExtensions();
  const ext = exts.find((e) => e.id === props.extId);
  return (
    <PanelStub title={pick('AI 面板', 'AI Panel')} testId={`panel-ext-${props.extId}`}>
      <div className="panel-stub-figures">{ext ? ext.name : pick('该扩展已不存在', 'This extension no longer exists')}</div>
    </PanelStub>
  );
}

import { pick } from '../shell/i18n';
import { PanelStub } from '../shell/PanelStub';
import { useControls } from './controlPages';

export function ControlCanvasPanel() {
  const { pages, activePageId } = useControls();
  const page = pages.find((p) => p.id === activePageId);
  return (
    <PanelStub title={pick('控制画布', 'Controls')} testId="panel-controls">
      <span hidden data-testid="control-pages" data-pages={pages.length} />
      {page && (
        <div className="panel-stub-figures" data-testid="control-page" data-cards={page.cards.length}>
          {page.name} · {page.cols}×{page.rows} · {page.cards.length} {pick('张卡片', 'cards')}
        </div>
      )}
    </PanelStub>
  );
}

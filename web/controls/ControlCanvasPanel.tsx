import { useEffect, useState } from 'react';
import { pick } from '../shell/i18n';
import { PanelStub } from '../shell/PanelStub';
import { useStore } from '../shell/store';
import { createCardActions, type CardActions } from './cardActions';
import { useControls } from './controlPages';
import { stopAllScripts, useScriptRuns } from './scriptRuntime';

const NO_ERROR = { getSnapshot: () => null, subscribe: () => () => {} };

export function ControlCanvasPanel() {
  const { pages, activePageId } = useControls();
  const page = pages.find((p) => p.id === activePageId) ?? pages[0];
  // card actions (and the setControl listener) live as long as the panel
  const [actions, setActions] = useState<CardActions | null>(null);
  useEffect(() => {
    const a = createCardActions();
    setActions(a);
    return () => a.dispose();
  }, []);
  const error = useStore<string | null>(actions?.errorLine ?? NO_ERROR);
  const runs = useScriptRuns();
  return (
    <PanelStub title={pick('控制画布', 'Controls')} testId="panel-controls">
      <span hidden data-testid="control-pages" data-pages={pages.length} />
      {page && (
        <div className="panel-stub-figures" data-testid="control-page" data-cards={page.cards.length}>
          {page.name} · {page.cols}×{page.rows} · {page.cards.length} {pick('张卡片', 'cards')}
        </div>
      )}
      {runs.length > 0 && (
        <div className="panel-stub-figures" data-testid="script-runs" data-runs={runs.length}>
          {pick(`${runs.length} 个脚本运行中`, `${runs.length} running scripts`)}{' '}
          <button type="button" data-testid="stop-scripts" onClick={stopAllScripts}>
            {pick('全部停止', 'Stop all')}
          </button>
        </div>
      )}
      {error && (
        <div className="panel-stub-figures" role="alert" data-testid="control-error">
          {error}
        </div>
      )}
    </PanelStub>
  );
}

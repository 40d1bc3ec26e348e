// The template tabs over the frame canvas: one per cluster of templates, with
// the archived frame counts and a frame-type choice where a cluster has several.
import { pick, translate } from '../../shell/i18n';
import { clusterKeyOf, clusterTitle } from '../templates/presets';
import type { FrameTemplate } from '../templates/ruleModel';
import { groupTemplateTabs } from './frameCanvasModel';

export interface FrameCanvasTabsProps {
  templates: readonly FrameTemplate[];
  /** the template on the canvas */
  tpl: FrameTemplate | null;
  counts: ReadonlyMap<string, number>;
  onChoose: (id: string) => void;
}

export function FrameCanvasTabs({ templates, tpl, counts, onChoose: choose }: FrameCanvasTabsProps) {
  const tabs = groupTemplateTabs(templates, clusterKeyOf);
  return (
    <div className="fc-tabs" data-testid="fc-tabs">
      <span className="fc-tabs-label">{pick('协议', 'Protocol')}</span>
      {tabs.map((tab) => {
        const firstTpl = tab.templates[0];
        const current = tpl !== null && tab.templates.some((t) => t.id === tpl.id);
        const count = tab.templates.reduce((a, t) => a + (counts.get(t.id) ?? 0), 0);
        return (
          <span key={tab.key} className={`fc-tab ${current ? 'current' : ''}`}>
            <button
              type="button"
              className="fc-tab-btn"
              title={pick('点击切换到该协议', 'Click to switch to this protocol')}
              onClick={() => choose(current && tpl ? tpl.id : firstTpl.id)}
            >
              <span className="tpl-dot" style={{ background: firstTpl.color }} />
              {clusterTitle(tab.key, firstTpl)}
              <span className="fc-count" title={translate('fc.tabCountTitle')}>
                {count}
              </span>
            </button>
            {tab.templates.length > 1 ? (
              <select
                className="fc-select"
                title={pick('选择帧型', 'Select frame type')}
                value={current && tpl ? tpl.id : firstTpl.id}
                onChange={(e) => choose(e.target.value)}
              >
                {tab.templates.map((t) => (
                  <option key={t.id} value={t.id}>
                    {`${t.name}（${counts.get(t.id) ?? 0}）`}
                  </option>
                ))}
              </select>
            ) : null}
          </span>
        );
      })}
    </div>
  );
}

// The templates panel's title row: a new blank protocol or cluster, and the
// menu that adds a copy of a preset.
import { useState } from 'react';
import { pick } from '../../shell/i18n';
import { Chevron } from '../../shell/ui/icons';
import { applyPresetProtocol, PRESET_LIBRARY } from './presets';

export function TemplatesHeader({ onNew }: { onNew: () => void }) {
  const [presetOpen, setPresetOpen] = useState(false);
  return (
    <div className="tpl-header">
      <span className="tpl-title">{pick('协议模板', 'Protocol Templates')}</span>
      <button
        className="btn small"
        data-testid="tpl-new"
        title={pick(
          '新建空白协议或协议簇（多帧型分组，可复制/粘贴帧型）',
          'New blank protocol or cluster (frame types grouped, copy/paste between them)',
        )}
        onClick={onNew}
      >
        {pick('＋ 新建', '+ New')}
      </button>
      <span className="tpl-preset-wrap">
        <button
          className="btn small"
          data-testid="tpl-preset"
          title={pick(
            '从预设导入协议副本（可反复添加，改崩了删除副本再添加）',
            'Import a copy of a preset (add as often as you like; delete a broken copy and add it again)',
          )}
          onClick={() => setPresetOpen(!presetOpen)}
        >
          {pick('＋ 预设', '+ Preset')} <Chevron size={10} dir="down" />
        </button>
        {presetOpen && <PresetMenu onClose={() => setPresetOpen(false)} />}
      </span>
    </div>
  );
}

function PresetMenu({ onClose }: { onClose: () => void }) {
  return (
    <>
      <div className="tpl-mask" onClick={onClose} />
      <div className="tpl-preset-menu" data-testid="tpl-preset-menu">
        <div className="tpl-menu-title">{pick('导入预设副本', 'Import preset copies')}</div>
        {PRESET_LIBRARY.map((p) => (
          <button
            key={p.key}
            className="tpl-menu-item"
            data-preset={p.key}
            title={p.desc}
            onClick={() => {
              onClose();
              applyPresetProtocol(p);
            }}
          >
            <span className="tpl-menu-tag">{p.tag}</span> {p.name}
          </button>
        ))}
      </div>
    </>
  );
}

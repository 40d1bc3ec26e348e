// The properties editor: the selected template's boundary, checksum and field
// list, or the selected field's placement, type, discriminator and scaling.
// Every change goes through the template edits; the panel itself checks only
// where a field would reach past the frame or over the next field.
import { useState } from 'react';
import { pick, useLocale } from '../../shell/i18n';
import { FieldProperties } from './FieldProperties';
import { TemplateProperties } from './TemplateProperties';
import { useRules } from './rulesStore';
import { useSelection } from './templateSelection';
import type { PendingPlacement } from './usePlacementCheck';
import './templates.css';

export function PropertiesPanel() {
  useLocale();
  const templates = useRules().templates;
  const [pending, setPending] = useState<PendingPlacement | null>(null);
  const sel = useSelection();
  let body: React.ReactNode;
  if (!sel) {
    body = (
      <div className="prop-card">
        <div className="prop-card-title">{pick('属性', 'Properties')}</div>
        <div className="prop-muted">
          {pick(
            '在左侧选择模板，或在 Hex 区框选字节后右键定义字段。',
            'Select a template on the left, or drag-select bytes in the Hex view and right-click to define fields.',
          )}
        </div>
      </div>
    );
  } else {
    const t = templates.find((x) => x.id === sel.templateId);
    if (!t) body = <div className="prop-muted">{pick('模板已删除', 'Template deleted')}</div>;
    else if (sel.kind === 'field') {
      const f = t.fields.find((x) => x.id === sel.fieldId);
      body = f ? (
        <FieldProperties t={t} f={f} pending={pending?.fid === f.id ? pending : null} setPending={setPending} />
      ) : (
        <div className="prop-muted">{pick('字段已删除', 'Field deleted')}</div>
      );
    } else body = <TemplateProperties t={t} />;
  }
  return (
    <div className="prop-panel props-panel" data-testid="panel-properties">
      {body}
    </div>
  );
}

// The one-line summary of the current template under the list.
import { pick } from '../../shell/i18n';
import { formatHexBytes } from '../common/formHelpers';
import { setSelection } from './templateSelection';
import type { FrameTemplate } from './ruleModel';

/** The summary line of a template. */
export function templateSummary(t: FrameTemplate): string {
  const b = t.boundary;
  const header = Array.isArray(b.headerBytes) && b.headerBytes.length ? formatHexBytes(b.headerBytes) : pick('（无）', '(none)');
  const parts = [`${pick('帧头 ', 'Header ')}${header}`];
  if (b.mode === 'fixedLength') parts.push(pick(`固定帧长 ${b.fixedLength}`, `fixed length ${b.fixedLength}`));
  else if (b.mode === 'lengthField') parts.push(pick('长度字段截帧', 'length-field framing'));
  else parts.push(pick('帧尾截帧', 'footer framing'));
  if (t.checksum && t.checksum.algo !== 'none') parts.push(t.checksum.algo);
  if (Array.isArray(b.discValue) && b.discValue.length) parts.push(`${pick('识别位', 'disc')}@${b.discOffset}`);
  return parts.join(' · ');
}

export function TemplateSummary({ template }: { template: FrameTemplate }) {
  const text = templateSummary(template);
  return (
    <div className="tpl-summary" data-testid="tpl-summary">
      <span title={text}>{text}</span>
      <button className="btn small" onClick={() => setSelection({ kind: 'template', templateId: template.id })}>
        {pick('在面板编辑 →', 'Edit in panel →')}
      </button>
    </div>
  );
}

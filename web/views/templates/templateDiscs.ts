// The discriminators of a template: the one in force for a field and a summary of all.
import { formatHexBytes } from '../common/formHelpers';
import type { FieldDef, FrameTemplate } from './ruleModel';

/** The discriminator that holds for a field: its own, else a template-level one at its offset. */
export function discInForce(t: FrameTemplate, f: FieldDef): number[] | null {
  if (Array.isArray(f.disc) && f.disc.length) return f.disc;
  const b = t.boundary;
  if (b.discOffset === f.offset && Array.isArray(b.discValue) && b.discValue.length) return b.discValue;
  const e = (b.discs ?? []).find((d) => d.offset === f.offset && Array.isArray(d.value) && d.value.length);
  return e ? e.value : null;
}

/** "@<offset>=<bytes>" for every discriminator of the template, boundary ones first. */
export function discriminatorSummary(t: FrameTemplate): string[] {
  const b = t.boundary;
  const out: string[] = [];
  const entry = (offset: number, bytes: readonly number[]) => `@${offset}=${formatHexBytes(bytes)}`;
  if (typeof b.discOffset === 'number' && Array.isArray(b.discValue) && b.discValue.length) out.push(entry(b.discOffset, b.discValue));
  for (const d of b.discs ?? []) if (Array.isArray(d.value) && d.value.length) out.push(entry(d.offset, d.value));
  for (const f of t.fields) if (Array.isArray(f.disc) && f.disc.length) out.push(entry(f.offset, f.disc));
  return out;
}

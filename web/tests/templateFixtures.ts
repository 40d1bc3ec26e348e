// Small templates and fields for the tests of the template panels.
import type { FieldDef, FrameTemplate } from '../views/templates/ruleModel';

export function field(id: string, offset: number, extra: Partial<FieldDef> = {}): FieldDef {
  return { id, name: id, role: 'data', offset, type: 'uint8', endian: 'little', color: '#3fb950', ...extra };
}

/** An enabled fixed-length template of 8 bytes after the header AA, without checksum or fields. */
export function template(id: string, name: string, extra: Partial<FrameTemplate> = {}): FrameTemplate {
  return {
    id,
    name,
    color: '#4e9cef',
    enabled: true,
    boundary: { mode: 'fixedLength', headerBytes: [0xaa], fixedLength: 8, maxLength: 512 },
    checksum: null,
    fields: [],
    ...extra,
  };
}

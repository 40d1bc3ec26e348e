// The editor's names against the copy the parser's own list is held to: a type or checksum
// added on one side only fails here or in the back end's tests.
import fs from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { CHECKSUM_ALGOS } from './formHelpers';
import { CHECKSUM_NAMES, FIELD_TYPES } from './ruleNames';

const shared = JSON.parse(fs.readFileSync(path.resolve(import.meta.dirname, '../../../tests/fixtures/rule_names.json'), 'utf8')) as {
  fieldTypes: string[];
  checksums: string[];
};
const sorted = (names: readonly string[]) => [...names].sort();

describe('the names a template may give', () => {
  it('are the parser’s field types and checksums', () => {
    expect(sorted(FIELD_TYPES)).toEqual(sorted(shared.fieldTypes));
    expect(sorted(CHECKSUM_NAMES)).toEqual(sorted(shared.checksums));
  });

  it('are all offered by the checksum list, each with a label', () => {
    expect(CHECKSUM_ALGOS.map((a) => a.key)).toEqual([...CHECKSUM_NAMES]);
    for (const a of CHECKSUM_ALGOS) expect(a.zh && a.en, a.key).toBeTruthy();
  });
});

import { describe, expect, it } from 'vitest';
import type { RenamePart } from '../backend/types';
import { INITIAL_RENAME, partLabel, renameError, renameRecord, sampleName } from './rename';
import type { RenameState } from './rename';

const OCT_28 = new Date(2026, 9, 28, 15, 0);
const custom = (parts: RenamePart[]): RenameState => ({ ...INITIAL_RENAME, preset: 'custom', custom: parts });

describe('the rename record and its sample', () => {
  it('samples the initial custom template with the effective job name', () => {
    const record = renameRecord({ ...INITIAL_RENAME, preset: 'custom' }, '2026-10-28 CARD')!;
    expect(sampleName(record, OCT_28)).toBe('2026-10-28 CARD-20261028_0001.CR3');
  });

  it('"keep" sends null; the presets use the typed text or else the job name, trimmed', () => {
    expect(renameRecord(INITIAL_RENAME, 'Smith')).toBeNull();
    expect(renameRecord({ ...INITIAL_RENAME, preset: 'nameSequence' }, ' Smith ')).toEqual({
      parts: [{ kind: 'name' }, { kind: 'text', value: '_' }, { kind: 'sequence', digits: 4 }],
      name: 'Smith',
      start: 1,
    });
    expect(renameRecord({ ...INITIAL_RENAME, preset: 'nameSequence', text: ' Anna ' }, 'Smith')!.name).toBe('Anna');
    expect(renameRecord({ ...INITIAL_RENAME, preset: 'custom', text: 'Anna' }, 'Smith')!.name).toBe('Smith');
  });

  it.each([
    [NaN, 0],
    [-3, 0],
    [7.9, 7],
    [42, 42],
  ])('"Start at" %s sends start %s', (start, expected) => {
    expect(renameRecord({ ...INITIAL_RENAME, preset: 'nameSequence', start }, 'Smith')!.start).toBe(expected);
  });

  it('cleans, cuts to 150 characters and falls back to the stem', () => {
    const long = renameRecord(custom([{ kind: 'text', value: 'x'.repeat(200) }]), 'J')!;
    expect(sampleName(long, OCT_28)).toBe(`${'x'.repeat(150)}.CR3`);
    const odd = renameRecord(custom([{ kind: 'text', value: 'a/b:c' }, { kind: 'date', format: 'dashed' }, { kind: 'number' }]), 'J')!;
    expect(sampleName(odd, OCT_28)).toBe('a-b-c2026-10-281234.CR3');
    expect(sampleName(renameRecord(custom([{ kind: 'text', value: '...' }]), 'J')!, OCT_28)).toBe('IMG_1234.CR3');
  });
});

describe('the template checks, first match wins', () => {
  it.each([
    ['"keep"', INITIAL_RENAME, 'Smith', null],
    ['a preset with an emptied Text', { ...INITIAL_RENAME, preset: 'nameSequence', text: '  ' }, 'Smith', 'Enter the text used in the file names.'],
    ['no parts', custom([]), 'Smith', 'Add at least one name part.'],
    ['only separators', custom([{ kind: 'text', value: '-' }, { kind: 'text', value: '_' }]), 'Smith', 'Add a name part, not only separators.'],
    ['a job name of dots and a separator', custom([{ kind: 'name' }, { kind: 'text', value: '-' }]), '...', 'Add a name part, not only separators.'],
    ['a job name of dots beside a sequence', custom([{ kind: 'name' }, { kind: 'sequence', digits: 4 }]), '...', 'Enter a job name at the top, or remove the Job name tag.'],
    ['a valid custom template', custom([{ kind: 'original' }]), '', null],
    ['an untouched preset Text with a job name', { ...INITIAL_RENAME, preset: 'nameSequence' }, 'Smith', null],
  ] as [string, RenameState, string, string | null][])('%s', (_name, state, jobName, message) => {
    expect(renameError(state, jobName)).toBe(message);
  });
});

describe('tag labels', () => {
  it.each([
    [{ kind: 'sequence', digits: 6 }, 1, 'Sequence 000001'],
    [{ kind: 'sequence', digits: 4 }, 12, 'Sequence 0012'],
    [{ kind: 'date', format: 'compact' }, 1, 'Date YYYYMMDD'],
    [{ kind: 'date', format: 'dashed' }, 1, 'Date YYYY-MM-DD'],
    [{ kind: 'name' }, 1, 'Job name'],
    [{ kind: 'original' }, 1, 'Name'],
    [{ kind: 'number' }, 1, 'File number'],
    [{ kind: 'text', value: ' - ' }, 1, ' - '],
  ] as [RenamePart, number, string][])('%o', (part, start, label) => {
    expect(partLabel(part, start)).toBe(label);
  });
});

// The file-name template: its presets, the record the job request carries, the editor's checks
// and the live sample. The back end applies the template and checks it again with its own rule.

import type { Rename, RenamePart } from '../backend/types';

export type RenamePreset = 'keep' | 'nameSequence' | 'dateOriginal' | 'nameNumber' | 'custom';

export interface RenameState {
  preset: RenamePreset;
  custom: RenamePart[];
  /** The presets' "Text"; null uses the effective job name. */
  text: string | null;
  /** The first sequence number; NaN while "Start at" is empty. */
  start: number;
}

export const INITIAL_RENAME: RenameState = {
  preset: 'keep',
  custom: [
    { kind: 'name' },
    { kind: 'text', value: '-' },
    { kind: 'date', format: 'compact' },
    { kind: 'text', value: '_' },
    { kind: 'sequence', digits: 4 },
  ],
  text: null,
  start: 1,
};

export const PRESETS: { value: RenamePreset; label: string; parts: RenamePart[] }[] = [
  { value: 'keep', label: 'Keep camera names', parts: [] },
  { value: 'nameSequence', label: 'Text + sequence', parts: [{ kind: 'name' }, { kind: 'text', value: '_' }, { kind: 'sequence', digits: 4 }] },
  { value: 'dateOriginal', label: 'Date + name', parts: [{ kind: 'date', format: 'dashed' }, { kind: 'text', value: '_' }, { kind: 'original' }] },
  { value: 'nameNumber', label: 'Text + file number', parts: [{ kind: 'name' }, { kind: 'text', value: '_' }, { kind: 'number' }] },
  { value: 'custom', label: 'Custom…', parts: [] },
];

/** What "Add a name part" offers, in its order. */
export const ADDABLE: { value: string; label: string; part: RenamePart }[] = [
  { value: 'original', label: 'Name', part: { kind: 'original' } },
  { value: 'number', label: 'File number', part: { kind: 'number' } },
  { value: 'sequence', label: 'Sequence', part: { kind: 'sequence', digits: 4 } },
  { value: 'date', label: 'Date', part: { kind: 'date', format: 'compact' } },
  { value: 'name', label: 'Job name', part: { kind: 'name' } },
];

export function stateParts(state: RenameState): RenamePart[] {
  if (state.preset === 'custom') return state.custom;
  return PRESETS.find((preset) => preset.value === state.preset)?.parts ?? [];
}

/** The name the "Job name" part inserts: the custom template always uses the job name. */
export function stateName(state: RenameState, effectiveJobName: string): string {
  if (state.preset === 'custom') return effectiveJobName.trim();
  return (state.text ?? effectiveJobName).trim();
}

export function startNumber(start: number): number {
  return Number.isFinite(start) ? Math.max(0, Math.floor(start)) : 0;
}

/**
 * The editor's cleaning rule: control characters and < > : " / \ | ? * become "-", then blanks are
 * trimmed at both ends, then runs of dots, then blanks again.
 */
export function cleanPart(text: string): string {
  // eslint-disable-next-line no-control-regex
  const swapped = text.replace(/[\u0000-\u001f\u007f<>:"/\\|?*]/g, '-');
  return swapped.trim().replace(/^\.+|\.+$/g, '').trim();
}

// Text that holds only these adds no name of its own: it only separates the parts around it.
const SEPARATORS_ONLY = /^[-_.\s]*$/;

/** The first thing wrong with the template, or null when it may be sent. */
export function renameError(state: RenameState, effectiveJobName: string): string | null {
  if (state.preset === 'keep') return null;
  const parts = stateParts(state);
  const name = stateName(state, effectiveJobName);
  const hasName = parts.some((part) => part.kind === 'name');
  if (state.preset !== 'custom' && hasName && name === '') return 'Enter the text used in the file names.';
  if (parts.length === 0) return 'Add at least one name part.';
  const cleanName = cleanPart(name);
  const yieldsNothing = parts.every(
    (part) => (part.kind === 'text' && SEPARATORS_ONLY.test(cleanPart(part.value))) || (part.kind === 'name' && cleanName === ''),
  );
  if (yieldsNothing) return 'Add a name part, not only separators.';
  if (hasName && cleanName === '') return 'Enter a job name at the top, or remove the Job name tag.';
  return null;
}

/** The `rename` of the job request: null for "keep". */
export function renameRecord(state: RenameState, effectiveJobName: string): Rename | null {
  if (state.preset === 'keep') return null;
  return { parts: stateParts(state), name: stateName(state, effectiveJobName), start: startNumber(state.start) };
}

const pad = (n: number, digits: number) => n.toString().padStart(digits, '0');
const clampDigits = (digits: number) => Math.min(8, Math.max(1, Math.floor(digits) || 1));

export const SAMPLE_STEM = 'IMG_1234';

/** A sample name for IMG_1234.CR3 shot today, numbered `start`. */
export function sampleName(record: Rename, today: Date = new Date()): string {
  const pieces = record.parts.map((part) => {
    switch (part.kind) {
      case 'text':
        return part.value;
      case 'name':
        return record.name.trim();
      case 'sequence':
        return pad(record.start, clampDigits(part.digits));
      case 'date': {
        const fields = [pad(today.getFullYear(), 4), pad(today.getMonth() + 1, 2), pad(today.getDate(), 2)];
        return fields.join(part.format === 'dashed' ? '-' : '');
      }
      case 'original':
        return SAMPLE_STEM;
      case 'number':
        return /\d*$/.exec(SAMPLE_STEM)![0];
    }
  });
  const name = cleanPart(pieces.join('')).slice(0, 150).trimEnd();
  return `${name === '' ? SAMPLE_STEM : name}.CR3`;
}

/** A tag's label in the template. */
export function partLabel(part: RenamePart, start: number): string {
  switch (part.kind) {
    case 'text':
      return part.value;
    case 'name':
      return 'Job name';
    case 'sequence':
      return `Sequence ${pad(startNumber(start), Math.min(8, Math.max(1, part.digits)))}`;
    case 'date':
      return part.format === 'dashed' ? 'Date YYYY-MM-DD' : 'Date YYYYMMDD';
    case 'original':
      return 'Name';
    case 'number':
      return 'File number';
  }
}

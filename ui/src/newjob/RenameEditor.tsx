// The "Rename files" row: keep the camera's names or build new ones from name parts, with a live
// sample. The state belongs to the new-job view, so it survives switching presets.

import { useState } from 'react';
import type { RenamePart } from '../backend/types';
import { Button } from '../components/Button';
import { Icon } from '../components/icons';
import { SelectMenu } from '../components/SelectMenu';
import { ADDABLE, partLabel, PRESETS, renameError, renameRecord, SAMPLE_STEM, sampleName, stateParts } from './rename';
import type { RenamePreset, RenameState } from './rename';
import { TokenField } from './TokenField';

const DIGITS = [1, 2, 3, 4, 5, 6].map((digits) => ({
  value: String(digits),
  label: `${digits} ${digits === 1 ? 'digit' : 'digits'} · ${'1'.padStart(digits, '0')}`,
}));

const startValue = (start: number) => (Number.isNaN(start) ? '' : String(start));
const readStart = (text: string) => (text === '' ? NaN : Number(text));

function StartField({ start, onChange }: { start: number; onChange: (start: number) => void }) {
  return (
    <label className="rename__field">
      <span className="vusk-field__label">Start at</span>
      <input
        className="vusk-input mono"
        type="number"
        min={0}
        max={99999999}
        value={startValue(start)}
        onChange={(event) => onChange(readStart(event.target.value))}
      />
    </label>
  );
}

export function NamePartOptions({ part, start, onChangePart, onChangeStart, onDone }: {
  part: RenamePart;
  start: number;
  onChangePart: (part: RenamePart) => void;
  onChangeStart: (start: number) => void;
  onDone: () => void;
}) {
  const done = (
    <Button variant="link" onClick={onDone}>
      Done
    </Button>
  );
  const caption = {
    original: 'The file’s own name on the card, e.g. IMG_1234.',
    number: 'The number at the end of the file’s own name, e.g. 1234 from IMG_1234.',
    name: 'The job name from the top of this screen.',
  } as Record<string, string>;
  if (part.kind in caption) {
    return (
      <div className="name-part-options">
        <p className="caption">{caption[part.kind]}</p>
        {done}
      </div>
    );
  }
  return (
    <div className="name-part-options" role="group" aria-label={`${partLabel(part, start)} settings`}>
      {part.kind === 'sequence' && (
        <>
          <StartField start={start} onChange={onChangeStart} />
          <div className="rename__field">
            <span className="vusk-field__label">Digits</span>
            <SelectMenu ariaLabel="Digits" value={String(part.digits)} options={DIGITS} onChange={(digits) => onChangePart({ kind: 'sequence', digits: Number(digits) })} />
          </div>
        </>
      )}
      {part.kind === 'date' && (
        <div className="rename__field">
          <span className="vusk-field__label">Format</span>
          <SelectMenu
            ariaLabel="Format"
            value={part.format}
            options={[
              { value: 'compact', label: 'YYYYMMDD · 20261028' },
              { value: 'dashed', label: 'YYYY-MM-DD · 2026-10-28' },
            ]}
            onChange={(format) => onChangePart({ kind: 'date', format: format as 'compact' | 'dashed' })}
          />
        </div>
      )}
      {part.kind === 'text' && (
        <label className="rename__field">
          <span className="vusk-field__label">Text</span>
          <input className="vusk-input" maxLength={60} spellCheck={false} value={part.value} onChange={(event) => onChangePart({ kind: 'text', value: event.target.value })} />
        </label>
      )}
      {done}
    </div>
  );
}

function moved<T>(list: T[], from: number, to: number): T[] {
  const next = [...list];
  const [item] = next.splice(from, 1);
  next.splice(to, 0, item);
  return next;
}

export function RenameEditor({ state, onChange, effectiveJobName, today }: {
  state: RenameState;
  onChange: (state: RenameState) => void;
  effectiveJobName: string;
  today?: Date;
}) {
  const [selected, setSelected] = useState<number | null>(null);
  const message = renameError(state, effectiveJobName);
  const record = renameRecord(state, effectiveJobName);
  const parts = stateParts(state);
  const hasName = parts.some((part) => part.kind === 'name');
  const hasSequence = parts.some((part) => part.kind === 'sequence');
  const setCustom = (custom: RenamePart[]) => onChange({ ...state, custom });
  const setStart = (start: number) => onChange({ ...state, start });

  let hint;
  if (state.preset === 'keep') hint = <p className="caption">Files keep the camera’s names</p>;
  else if (message !== null) {
    hint = (
      <p className="caption tone-danger" role="alert">
        {message}
      </p>
    );
  } else {
    hint = (
      <p className="caption">
        {SAMPLE_STEM}.CR3 → <span className="mono">{sampleName(record!, today)}</span>
      </p>
    );
  }

  const addPart = (value: string) => {
    const entry = ADDABLE.find((option) => option.value === value);
    if (!entry) return;
    setCustom([...state.custom, entry.part]);
    if (entry.part.kind === 'sequence' || entry.part.kind === 'date') setSelected(state.custom.length);
  };

  const addText = (text: string) => {
    const last = state.custom[state.custom.length - 1];
    if (last?.kind === 'text') setCustom([...state.custom.slice(0, -1), { kind: 'text', value: last.value + text }]);
    else setCustom([...state.custom, { kind: 'text', value: text }]);
  };

  const selectedPart = selected !== null ? state.custom[selected] : undefined;

  return (
    <div className="rename vusk-panel">
      <div className="filter-row">
        <span className={state.preset === 'keep' ? 'switch-row__icon' : 'switch-row__icon tone-accent'}>
          <Icon name="rename" />
        </span>
        <div className="filter-row__body">
          <span className="switch-row__label">Rename files</span>
          {hint}
        </div>
        <SelectMenu
          ariaLabel="Rename files"
          value={state.preset}
          options={PRESETS.map(({ value, label }) => ({ value, label }))}
          menuMinWidth={200}
          onChange={(preset) => {
            setSelected(null);
            onChange({ ...state, preset: preset as RenamePreset });
          }}
        />
      </div>

      {state.preset === 'custom' && (
        <div className="rename__custom">
          <label className="vusk-field__label" htmlFor="rename-template">
            Template
          </label>
          <TokenField
            id="rename-template"
            ariaLabel="Type text between the name parts"
            placeholder="Add name parts with +, or type text"
            invalid={message !== null && state.custom.length > 0}
            tags={state.custom.map((part) => ({ kind: part.kind === 'text' ? 'text' : 'token', label: partLabel(part, state.start) }))}
            selected={selected}
            onSelect={setSelected}
            onRemove={(index) => {
              setSelected(null);
              setCustom(state.custom.filter((_, at) => at !== index));
            }}
            onMove={(from, to) => {
              setCustom(moved(state.custom, from, to));
              setSelected(to);
            }}
            onAddText={addText}
            addon={
              <SelectMenu
                className="vusk-select--compact"
                ariaLabel="Add a name part"
                value=""
                displayValue=""
                triggerIcon="add"
                menuMinWidth={190}
                options={ADDABLE.map(({ value, label }) => ({ value, label }))}
                onChange={addPart}
              />
            }
          />
          {selectedPart && (
            <NamePartOptions
              part={selectedPart}
              start={state.start}
              onChangePart={(part) => setCustom(state.custom.map((entry, at) => (at === selected ? part : entry)))}
              onChangeStart={setStart}
              onDone={() => setSelected(null)}
            />
          )}
        </div>
      )}

      {state.preset !== 'keep' && state.preset !== 'custom' && (hasName || hasSequence) && (
        <div className="rename__fields">
          {hasName && (
            <label className="rename__field">
              <span className="vusk-field__label">Text</span>
              <input
                className="vusk-input"
                maxLength={80}
                placeholder="Job name"
                value={state.text ?? effectiveJobName}
                onChange={(event) => onChange({ ...state, text: event.target.value })}
              />
            </label>
          )}
          {hasSequence && <StartField start={state.start} onChange={setStart} />}
        </div>
      )}

      {message === null && state.preset !== 'keep' && hasSequence && <p className="caption">Numbered in shooting order. RAW+JPEG pairs share one number.</p>}
    </div>
  );
}

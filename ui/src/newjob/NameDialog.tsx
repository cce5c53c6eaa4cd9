// A small dialog that asks for one name: of a new gallery or of a new collection.

import { useEffect, useId, useRef, useState } from 'react';
import { Button } from '../components/Button';
import { ModalDialog } from '../components/ModalDialog';

export interface NameDialogProps {
  open: boolean;
  title: string;
  description?: string;
  fieldLabel: string;
  submitLabel: string;
  maxLength: number;
  initialValue: string;
  /** Creates what is named; a failure's text is shown under the field. The caller closes on success. */
  onCreate: (name: string) => Promise<void>;
  onClose: () => void;
}

/** Cuts to at most `limit` UTF-16 units, as the field counts them, without splitting a character. */
export function cutTo(value: string, limit: number): string {
  if (value.length <= limit) return value;
  const cut = value.slice(0, limit);
  return /[\uD800-\uDBFF]$/.test(cut) ? cut.slice(0, -1) : cut;
}

/** The first character upper-cased in the user's locale. */
export function capitalized(value: string): string {
  const first = value.codePointAt(0);
  if (first === undefined) return value;
  const head = String.fromCodePoint(first);
  return head.toLocaleUpperCase() + value.slice(head.length);
}

export function NameDialog({ open, title, description, fieldLabel, submitLabel, maxLength, initialValue, onCreate, onClose }: NameDialogProps) {
  const [value, setValue] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const inputRef = useRef<HTMLInputElement>(null);
  const fieldId = useId();
  const errorId = `${fieldId}-error`;

  // Each opening starts again from the initial value; the caller's later edits to it do not apply.
  const [wasOpen, setWasOpen] = useState(false);
  if (open !== wasOpen) {
    setWasOpen(open);
    if (open) {
      setValue(cutTo(initialValue, maxLength));
      setError(null);
      setBusy(false);
    }
  }
  useEffect(() => {
    if (!open) return;
    inputRef.current?.focus();
    inputRef.current?.select();
  }, [open]);

  const submit = async () => {
    const name = value.trim();
    if (name === '' || busy) return;
    setBusy(true);
    setError(null);
    try {
      await onCreate(name);
    } catch (failure) {
      setError(String(failure));
    }
    setBusy(false);
  };

  return (
    <ModalDialog open={open} compact onClose={busy ? () => {} : onClose} title={title} description={description}>
      <form
        className="name-dialog"
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        <label className="vusk-field__label" htmlFor={fieldId}>
          {fieldLabel}
        </label>
        <input
          ref={inputRef}
          id={fieldId}
          className="vusk-input"
          required
          disabled={busy}
          maxLength={maxLength}
          value={value}
          aria-invalid={error !== null || undefined}
          aria-describedby={error !== null ? errorId : undefined}
          onChange={(event) => {
            setValue(capitalized(event.target.value));
            setError(null);
          }}
        />
        {error !== null && (
          <p id={errorId} role="alert" className="name-dialog__error tone-danger">
            {error}
          </p>
        )}
        <div className="dialog-actions">
          <Button onClick={onClose} disabled={busy}>
            Cancel
          </Button>
          <Button type="submit" variant="primary" loading={busy} disabled={value.trim() === ''}>
            {submitLabel}
          </Button>
        </div>
      </form>
    </ModalDialog>
  );
}

// An editable row of movable tags with a text input at its end. Tags move with Alt+arrow keys or
// by dragging, and leave with Delete or Backspace; the focus always lands somewhere sensible.

import { useLayoutEffect, useRef, useState } from 'react';
import type { DragEvent, ReactNode } from 'react';
import { NamedIcon } from '../components/icons';

export interface Tag {
  kind: 'text' | 'token';
  label: string;
}

export interface TokenFieldProps {
  tags: Tag[];
  onRemove: (index: number) => void;
  onMove: (from: number, to: number) => void;
  onAddText: (text: string) => void;
  ariaLabel: string;
  placeholder?: string;
  invalid?: boolean;
  id?: string;
  addon?: ReactNode;
  selected?: number | null;
  onSelect?: (index: number) => void;
}

const NBSP = '\u00a0';
const shownText = (tag: Tag) => (tag.kind === 'text' ? tag.label.replace(/ /g, NBSP) : tag.label);
const tagName = (tag: Tag) => (tag.kind === 'text' ? `Text “${tag.label}”` : tag.label);

export function TokenField({ tags, onRemove, onMove, onAddText, ariaLabel, placeholder = 'Type text', invalid = false, id, addon, selected = null, onSelect }: TokenFieldProps) {
  const [typed, setTyped] = useState('');
  const [drag, setDrag] = useState<{ from: number; over: number | null } | null>(null);
  const tagRefs = useRef<(HTMLButtonElement | null)[]>([]);
  const inputRef = useRef<HTMLInputElement>(null);
  // Where the focus goes once the tags have been redrawn: a tag index, or the input.
  const focusNext = useRef<number | 'input' | null>(null);

  useLayoutEffect(() => {
    const next = focusNext.current;
    if (next === null) return;
    focusNext.current = null;
    if (next === 'input') inputRef.current?.focus();
    else tagRefs.current[next]?.focus();
  });

  const remove = (index: number) => {
    const left = tags.length - 1;
    focusNext.current = left === 0 ? 'input' : Math.min(index, left - 1);
    onRemove(index);
  };

  const move = (from: number, to: number) => {
    if (to < 0 || to >= tags.length || to === from) return;
    focusNext.current = to;
    onMove(from, to);
  };

  const addTyped = () => {
    if (typed === '') return;
    onAddText(typed);
    setTyped('');
  };

  const onDragOver = (event: DragEvent, index: number) => {
    if (drag === null || drag.from === index) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'move';
    if (drag.over !== index) setDrag({ ...drag, over: index });
  };

  return (
    <div
      className="token-field vusk-input"
      data-invalid={invalid || undefined}
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) {
          event.preventDefault();
          inputRef.current?.focus();
        }
      }}
    >
      {tags.map((tag, index) => {
        const marker = drag !== null && drag.over === index ? (drag.from < index ? 'after' : 'before') : undefined;
        return (
          <span
            key={index}
            className="token-field__tag"
            data-kind={tag.kind}
            data-drop={marker}
            draggable
            onDragStart={(event) => {
              event.dataTransfer.effectAllowed = 'move';
              event.dataTransfer.setData('text/plain', String(index));
              setDrag({ from: index, over: null });
            }}
            onDragOver={(event) => onDragOver(event, index)}
            onDragLeave={() => drag?.over === index && setDrag({ ...drag, over: null })}
            onDrop={(event) => {
              event.preventDefault();
              if (drag !== null && drag.from !== index) move(drag.from, index);
              setDrag(null);
            }}
            onDragEnd={() => setDrag(null)}
          >
            <button
              ref={(element) => {
                tagRefs.current[index] = element;
              }}
              type="button"
              className="token-field__label"
              aria-roledescription="Movable tag"
              aria-label={`${tagName(tag)}, ${index + 1} of ${tags.length}. Alt+arrow keys move it, Delete removes it.`}
              aria-pressed={selected === index}
              onClick={() => onSelect?.(index)}
              onKeyDown={(event) => {
                if (event.altKey && (event.key === 'ArrowLeft' || event.key === 'ArrowRight')) {
                  event.preventDefault();
                  move(index, index + (event.key === 'ArrowLeft' ? -1 : 1));
                } else if (event.key === 'Delete' || event.key === 'Backspace') {
                  event.preventDefault();
                  remove(index);
                }
              }}
            >
              {shownText(tag)}
            </button>
            <button
              type="button"
              className="token-field__remove"
              title="Remove"
              aria-label={tag.kind === 'text' ? `Remove “${tag.label}”` : `Remove ${tag.label}`}
              onClick={() => remove(index)}
            >
              <NamedIcon name="close" />
            </button>
          </span>
        );
      })}
      <input
        ref={inputRef}
        id={id}
        className="token-field__input"
        aria-label={ariaLabel}
        maxLength={60}
        spellCheck={false}
        autoComplete="off"
        placeholder={tags.length === 0 ? placeholder : undefined}
        value={typed}
        onChange={(event) => setTyped(event.target.value)}
        onBlur={addTyped}
        onKeyDown={(event) => {
          if (event.key === 'Enter') {
            event.preventDefault();
            addTyped();
          } else if (event.key === 'Backspace' && typed === '' && tags.length > 0) {
            event.preventDefault();
            focusNext.current = 'input';
            onRemove(tags.length - 1);
          }
        }}
      />
      {addon}
    </div>
  );
}

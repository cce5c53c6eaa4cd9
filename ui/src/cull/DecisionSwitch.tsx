// The round decision button over a card: it shows the photo's decision and opens a small menu of
// the three choices. Every key pressed on it or in its menu stays with it, never reaching the
// screen's key map (Enter here must not open the loupe, "x" here must not reject twice).

import { memo, useEffect, useRef, useState } from 'react';
import type { KeyboardEvent as ReactKeyboardEvent } from 'react';
import type { CullPhoto, CullState } from '../backend/types';
import { STATE_LABELS, StateMark } from './StateMark';

const CHOICES: Array<{ state: CullState; label: string; key: string }> = [
  { state: 'keeper', label: 'Keep', key: 'P' },
  { state: 'look', label: 'Needs a look', key: 'U' },
  { state: 'reject', label: 'Reject', key: 'X' },
];

export interface DecisionSwitchProps {
  photo: Pick<CullPhoto, 'id' | 'name' | 'state'>;
  setState: (id: number, state: CullState) => void;
}

function DecisionSwitchImpl({ photo, setState }: DecisionSwitchProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const label = STATE_LABELS[photo.state];

  // A press anywhere outside closes the menu.
  useEffect(() => {
    if (!open) return;
    const outside = (event: PointerEvent) => {
      if (root.current && event.target instanceof Node && !root.current.contains(event.target)) setOpen(false);
    };
    document.addEventListener('pointerdown', outside, true);
    return () => document.removeEventListener('pointerdown', outside, true);
  }, [open]);

  // On opening the focus goes to the photo's own decision, or to "Keep" for a photo without one of
  // the three; on closing by key or choice it returns to the button. A decision arriving while the
  // menu is open leaves the focus where the user put it.
  const menu = useRef<HTMLDivElement>(null);
  const openedOn = useRef<CullState>(photo.state);
  const refocus = useRef(false);
  useEffect(() => {
    if (open) {
      const focused = CHOICES.find((choice) => choice.state === openedOn.current) ?? CHOICES[0];
      menu.current?.querySelector<HTMLElement>(`[data-state="${focused.state}"]`)?.focus();
    } else if (refocus.current) {
      refocus.current = false;
      button.current?.focus();
    }
  }, [open]);

  const close = () => {
    refocus.current = true;
    setOpen(false);
  };
  const choose = (state: CullState) => {
    close();
    if (state !== photo.state) setState(photo.id, state);
  };

  const onMenuKey = (event: ReactKeyboardEvent) => {
    event.stopPropagation();
    const key = event.key;
    if (key === 'Escape') {
      event.preventDefault();
      close();
      return;
    }
    if (key === 'ArrowUp' || key === 'ArrowDown') {
      event.preventDefault();
      const items = [...(menu.current?.querySelectorAll<HTMLElement>('[role="menuitemradio"]') ?? [])];
      const at = items.indexOf(document.activeElement as HTMLElement);
      items[(at + (key === 'ArrowDown' ? 1 : items.length - 1)) % items.length]?.focus();
      return;
    }
    if (event.ctrlKey || event.metaKey || event.altKey || key.length !== 1) return;
    const choice = CHOICES.find((c) => c.key === key.toUpperCase());
    if (choice) {
      event.preventDefault();
      choose(choice.state);
    }
  };

  return (
    <div className="decision-switch" ref={root} onDoubleClick={(event) => event.stopPropagation()}>
      {open ? (
        <div className="decision-switch__menu" role="menu" aria-label={`Decision for ${photo.name}`} ref={menu} onKeyDown={onMenuKey}>
          {CHOICES.map((choice) => (
            <button
              key={choice.state}
              type="button"
              role="menuitemradio"
              aria-checked={choice.state === photo.state}
              data-state={choice.state}
              className="decision-switch__option"
              aria-label={choice.label}
              title={`${choice.label} (${choice.key})`}
              onClick={() => choose(choice.state)}
            >
              <StateMark state={choice.state} />
            </button>
          ))}
        </div>
      ) : (
        <button
          ref={button}
          type="button"
          className="decision-switch__button"
          aria-label={`${label}. Change decision`}
          title={`${label} · change decision`}
          aria-haspopup="menu"
          onClick={() => {
            openedOn.current = photo.state;
            setOpen(true);
          }}
          onKeyDown={(event) => {
            if (event.key === 'Enter' || event.key === ' ') event.stopPropagation();
          }}
        >
          <StateMark state={photo.state} />
        </button>
      )}
    </div>
  );
}

export const DecisionSwitch = memo(DecisionSwitchImpl);

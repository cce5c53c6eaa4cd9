// The keyboard-shortcuts popover of the cull screen and the stack viewer. Its owner keeps the open
// state, so its own key map can open and close it too.

import { useEffect, useRef } from 'react';
import { Icon, NamedIcon } from '../components/icons';

export interface ShortcutEntry {
  keys: string[];
  text: string;
}

export const CULL_KEYS: ShortcutEntry[] = [
  { keys: ['P'], text: 'Keep' },
  { keys: ['X'], text: 'Reject' },
  { keys: ['U'], text: 'Needs a look' },
  { keys: ['Z', 'Backspace'], text: 'Undo the override' },
  { keys: ['←', '→'], text: 'Previous or next frame' },
  { keys: ['↑', '↓'], text: 'Previous or next stack' },
  { keys: ['Enter'], text: 'Open the photo large (Loupe)' },
  { keys: ['S'], text: 'Open the selected stack' },
  { keys: ['[', ']'], text: 'Rotate the photo left or right' },
  { keys: ['−', '+'], text: 'Smaller or larger photos (four sizes)' },
  { keys: ['Esc'], text: 'Back to the grid' },
  { keys: ['?'], text: 'These shortcuts' },
];

export const STACK_VIEWER_KEYS: ShortcutEntry[] = [
  { keys: ['G'], text: 'Grid' },
  { keys: ['E'], text: 'Loupe' },
  { keys: ['C'], text: 'Compare' },
  { keys: ['N'], text: 'Survey' },
  { keys: ['←', '→'], text: 'Move through frames (Compare: change the Candidate)' },
  { keys: ['↑'], text: 'Compare: make the Candidate the Select' },
  { keys: ['P', 'X', 'U'], text: 'Keep, Reject, Needs a look' },
  { keys: ['Z'], text: 'Undo the override' },
  { keys: ['[', ']'], text: 'Rotate the photo left or right' },
  { keys: ['Delete'], text: 'Reject (Survey)' },
  { keys: ['Esc'], text: 'Close the stack viewer' },
  { keys: ['?'], text: 'These shortcuts' },
];

export interface ShortcutsHelpProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title?: string;
  keys: ShortcutEntry[];
}

export function ShortcutsHelp({ open, onOpenChange, title = 'Keyboard shortcuts', keys }: ShortcutsHelpProps) {
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const outside = (event: PointerEvent) => {
      if (root.current && event.target instanceof Node && !root.current.contains(event.target)) onOpenChange(false);
    };
    document.addEventListener('pointerdown', outside);
    return () => document.removeEventListener('pointerdown', outside);
  }, [open, onOpenChange]);
  return (
    <div className="shortcuts" ref={root}>
      <button
        type="button"
        className="icon-button"
        title="Keyboard shortcuts (?)"
        aria-label="Keyboard shortcuts"
        aria-haspopup="dialog"
        aria-expanded={open}
        onClick={() => onOpenChange(!open)}
      >
        <Icon name="help" />
      </button>
      {open && (
        <div className="shortcuts__popover" role="dialog" aria-label={title}>
          <div className="shortcuts__head">
            <h2>{title}</h2>
            <button type="button" className="icon-button" title="Close" aria-label="Close keyboard shortcuts" onClick={() => onOpenChange(false)}>
              <NamedIcon name="close" />
            </button>
          </div>
          <ul className="shortcuts__list">
            {keys.map((entry) => (
              <li key={entry.text} className="shortcuts__row">
                <span className="shortcuts__keys">
                  {entry.keys.map((key) => (
                    <kbd key={key}>{key}</kbd>
                  ))}
                </span>
                <span>{entry.text}</span>
              </li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}

// The drop-down list of the chosen gallery's collections, led by the gallery's unsorted photos.

import { useCallback, useRef, useState } from 'react';
import type { CollectionList } from '../backend/types';
import { Icon, NamedIcon } from '../components/icons';
import { ChooserCreate, ChooserOption } from './ChooserParts';
import { useDismiss } from './useDismiss';

export interface CollectionChooserProps {
  /** The "list_collections" answer, or null while it is awaited. */
  collections: CollectionList | null;
  chosenId: string;
  /** The id that stands for the gallery's unsorted photos. */
  unsortedId: string;
  disabled: boolean;
  onChoose: (id: string) => void;
  onCreate?: () => void;
}

export function CollectionChooser({ collections, chosenId, unsortedId, disabled, onChoose, onCreate }: CollectionChooserProps) {
  const [open, setOpen] = useState(false);
  const rootRef = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useDismiss(open && !disabled, rootRef, close);

  const entries = [
    { id: unsortedId, name: 'Unsorted', photoCount: collections?.unsortedCount },
    ...(collections?.collections ?? []),
  ];
  const currentId = entries.some((entry) => entry.id === chosenId) ? chosenId : unsortedId;
  const current = entries.find((entry) => entry.id === currentId)!;
  const shownOpen = open && !disabled;

  return (
    <div ref={rootRef} className="chooser">
      <button
        type="button"
        className="chooser__toggle"
        aria-label={`Collection ${current.name}`}
        aria-haspopup="listbox"
        aria-expanded={shownOpen}
        disabled={disabled}
        onClick={() => setOpen(!open)}
      >
        <Icon name="folder" />
        <span className="chooser__eyebrow">Collection</span>
        <span className="chooser__value">{current.name}</span>
        <NamedIcon name="expandMore" />
      </button>
      {shownOpen && (
        <div className="chooser__panel">
          <ul role="listbox" aria-label="Collections" className="chooser__list">
            {entries.map((entry) => (
              <ChooserOption
                key={entry.id === unsortedId ? '\u0000unsorted' : entry.id}
                name={entry.name}
                photoCount={entry.photoCount}
                current={entry.id === currentId}
                onChoose={() => {
                  onChoose(entry.id);
                  close();
                }}
              />
            ))}
          </ul>
          {collections === null && <p className="chooser__empty caption">Loading collections…</p>}
          {onCreate && (
            <ChooserCreate
              label="New collection…"
              onCreate={() => {
                close();
                onCreate();
              }}
            />
          )}
        </div>
      )}
    </div>
  );
}

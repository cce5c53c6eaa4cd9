// The drop-down list of the account's galleries, with a search field once the list is long.

import { useCallback, useEffect, useRef, useState } from 'react';
import type { GalleryRef } from '../backend/types';
import { NamedIcon } from '../components/icons';
import { ChooserCreate, ChooserOption } from './ChooserParts';
import { useDismiss } from './useDismiss';

export interface GalleryChooserProps {
  galleries: GalleryRef[];
  chosenId: string;
  onChoose: (id: string) => void;
  /** Runs each time the list opens (a refresh that keeps its own spacing). */
  onOpen: () => void;
  /** Opens the naming of a new gallery; absent when the account cannot create galleries. */
  onCreate?: () => void;
}

/** Above this many galleries the list gets a search field. */
export const SEARCH_FROM = 9;

export function GalleryChooser({ galleries, chosenId, onChoose, onOpen, onCreate }: GalleryChooserProps) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const rootRef = useRef<HTMLDivElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const searching = galleries.length >= SEARCH_FROM;

  const close = useCallback(() => {
    setOpen(false);
    setQuery('');
  }, []);
  useDismiss(open, rootRef, close);
  useEffect(() => {
    if (open) searchRef.current?.focus();
  }, [open, searching]);

  const chosen = galleries.find((gallery) => gallery.id === chosenId);
  const needle = query.trim().toLocaleLowerCase();
  const shown = needle === '' ? galleries : galleries.filter((gallery) => gallery.title.toLocaleLowerCase().includes(needle));

  return (
    <div ref={rootRef} className="chooser">
      <span className="vusk-eyebrow">Gallery</span>
      <button
        type="button"
        className="chooser__toggle"
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => {
          if (open) {
            close();
            return;
          }
          setOpen(true);
          onOpen();
        }}
      >
        <span className={chosen ? 'chooser__value' : 'chooser__value chooser__value--placeholder'}>{chosen?.title ?? 'Choose a gallery'}</span>
        <NamedIcon name="expandMore" />
      </button>
      {open && (
        <div className="chooser__panel">
          {searching && (
            <input
              ref={searchRef}
              type="search"
              className="vusk-search chooser__search"
              aria-label="Search galleries"
              placeholder="Search galleries"
              value={query}
              onChange={(event) => setQuery(event.target.value)}
            />
          )}
          <ul role="listbox" aria-label="Galleries" className="chooser__list">
            {shown.map((gallery) => (
              <ChooserOption
                key={gallery.id}
                name={gallery.title}
                photoCount={gallery.photoCount}
                current={gallery.id === chosenId}
                onChoose={() => {
                  onChoose(gallery.id);
                  close();
                }}
              />
            ))}
          </ul>
          {galleries.length === 0 && <p className="chooser__empty caption">No galleries yet</p>}
          {galleries.length > 0 && shown.length === 0 && <p className="chooser__empty caption">No gallery matches</p>}
          {onCreate && (
            <ChooserCreate
              label="New gallery…"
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

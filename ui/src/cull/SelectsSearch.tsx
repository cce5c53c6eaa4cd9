// The cull toolbar's search over the job's Selects: the typed words, once the typing pauses, go to
// the search index; the answer is the set of photo ids the screen narrows to.

import { useEffect, useRef, useState } from 'react';
import type { BackendApi } from '../backend/api';
import { NamedIcon } from '../components/icons';

const TYPING_PAUSE_MS = 250;
const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

export interface SelectsSearchProps {
  backend: BackendApi;
  jobId: string;
  /** The ids found, or null when no search is set. */
  onResult: (ids: Set<number> | null) => void;
  /** A failed search shows nothing found, and its text goes here. */
  onError: (error: string) => void;
}

export function SelectsSearch({ backend, jobId, onResult, onError }: SelectsSearchProps) {
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const request = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const field = useRef<HTMLInputElement>(null);

  const stopTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => stopTimer, []);

  const change = (next: string) => {
    setText(next);
    stopTimer();
    const query = next.trim();
    const mine = ++request.current;
    if (query === '') {
      setBusy(false);
      onResult(null);
      return;
    }
    setBusy(true);
    timer.current = setTimeout(() => {
      timer.current = null;
      backend.searchJobSelects(jobId, query).then(
        (ids) => {
          if (request.current !== mine) return;
          onResult(new Set(ids));
          setBusy(false);
        },
        (err) => {
          if (request.current !== mine) return;
          onResult(new Set());
          onError(errorText(err));
          setBusy(false);
        },
      );
    }, TYPING_PAUSE_MS);
  };
  const clear = () => {
    change('');
    field.current?.focus();
  };

  return (
    <div className={busy ? 'vusk-search-box cull-search cull-search--busy' : 'vusk-search-box cull-search'}>
      <NamedIcon name="search" className="cull-search__icon" />
      <input
        ref={field}
        type="search"
        className="vusk-search-box__field cull-search__field"
        aria-label="Search this job's selects"
        placeholder="Search…"
        maxLength={300}
        value={text}
        onChange={(event) => change(event.target.value)}
        onKeyDown={(event) => {
          if (event.key !== 'Escape') return;
          event.preventDefault();
          clear();
        }}
      />
      {text !== '' && (
        <button type="button" className="icon-button cull-search__clear" aria-label="Clear selects search" title="Clear search (Esc)" onClick={clear}>
          <NamedIcon name="close" />
        </button>
      )}
    </div>
  );
}

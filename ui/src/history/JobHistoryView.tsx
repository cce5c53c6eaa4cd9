// The job history overlay: every job on this computer, newest first, to find by words and status,
// open in its tab, or take out of the list (it is only hidden; nothing is deleted).

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { HistoryViewProps } from '../app/views';
import type { JobHistoryEntry, Snapshot } from '../backend/types';
import { useSubscription } from '../backend/subscribe';
import { Button } from '../components/Button';
import { Icon, NamedIcon } from '../components/icons';
import { ModalDialog } from '../components/ModalDialog';
import { SelectMenu } from '../components/SelectMenu';
import { formatCount } from '../lib/format';
import { CHIPS, FILTERS, fingerprint, historyDate, historyResults, jobTitle, matches, queryWords, removable } from './history';
import type { StatusFilter } from './history';
import './history.css';

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

export function JobHistoryView({ backend, searching, onCloseSearch, onOpen, onClose }: HistoryViewProps) {
  const [jobs, setJobs] = useState<JobHistoryEntry[] | null>(null);
  const [query, setQuery] = useState('');
  const [statusFilter, setStatusFilter] = useState<StatusFilter>('all');
  const [pendingHide, setPendingHide] = useState<JobHistoryEntry | null>(null);
  const [error, setError] = useState<string | null>(null);
  const hiddenIds = useRef(new Set<string>());
  const fingerprints = useRef(new Map<string, string>());

  // "job_history" runs on the back end's one serial executor, where every later command waits
  // behind it: at most one load is in flight, and changes during it ask for one more when it ends,
  // so the list shown is always from a load started after the last change.
  const alive = useRef(true);
  const inFlight = useRef(false);
  const again = useRef(false);
  const load = useCallback(() => {
    if (inFlight.current) {
      again.current = true;
      return;
    }
    inFlight.current = true;
    backend
      .jobHistory()
      .then(
        (list) => {
          if (!alive.current) return;
          setJobs(list.filter((entry) => !hiddenIds.current.has(entry.id)));
          setError(null);
        },
        (err) => {
          if (alive.current) setError(errorText(err));
        },
      )
      .finally(() => {
        inFlight.current = false;
        if (alive.current && again.current) {
          again.current = false;
          load();
        }
      });
  }, [backend]);
  useEffect(() => {
    alive.current = true;
    load();
    return () => {
      alive.current = false;
    };
  }, [load]);

  useSubscription(backend.onProgress, (snapshot: Snapshot) => {
    const next = fingerprint(snapshot);
    if (fingerprints.current.get(snapshot.jobId) === next) return;
    fingerprints.current.set(snapshot.jobId, next);
    load();
  });

  // ----- finding -----
  const field = useRef<HTMLInputElement>(null);
  const [wasSearching, setWasSearching] = useState(searching);
  if (wasSearching !== searching) {
    setWasSearching(searching);
    if (!searching) setQuery('');
  }
  useEffect(() => {
    if (searching) field.current?.focus();
  }, [searching]);

  const words = useMemo(() => queryWords(query), [query]);
  const matching = useMemo(() => (jobs ?? []).filter((entry) => matches(entry, words)), [jobs, words]);
  const shown = statusFilter === 'all' ? matching : matching.filter((entry) => entry.status === statusFilter);
  const filterOptions = FILTERS.map(({ value, label }) => ({
    value,
    label: `${label} (${formatCount(value === 'all' ? matching.length : matching.filter((entry) => entry.status === value).length)})`,
  }));
  const filterLabel = FILTERS.find((option) => option.value === statusFilter)!.label;

  // ----- removing -----
  const remove = (entry: JobHistoryEntry) => {
    setPendingHide(null);
    setError(null);
    backend.hideJob(entry.id).then(
      () => {
        hiddenIds.current.add(entry.id);
        if (alive.current) setJobs((list) => list && list.filter((item) => item.id !== entry.id));
      },
      (err) => {
        if (alive.current) setError(errorText(err));
      },
    );
  };

  let empty: string | null = null;
  if (jobs === null) empty = error ? null : 'Loading jobs…';
  else if (jobs.length === 0) empty = 'No jobs yet. Jobs you start appear here, with what was backed up and published.';
  else if (shown.length === 0) empty = 'No jobs match. Try other words or another status.';

  return (
    <section className="overlay history" aria-label="Job history">
      <div className="vusk-page-head">
        <div>
          <h1>Job history</h1>
          <p className="caption">Every card backed up on this computer. Open a job to see its backups, uploads and failed files.</p>
        </div>
        {jobs !== null && jobs.length > 0 && (
          <SelectMenu
            ariaLabel="Filter jobs by status"
            value={statusFilter}
            displayValue={`Status: ${filterLabel}`}
            options={filterOptions}
            menuMinWidth={200}
            className="history__filter"
            onChange={(value) => setStatusFilter(value as StatusFilter)}
          />
        )}
      </div>
      {searching && (
        <div className="vusk-search-box history-find">
          <NamedIcon name="search" />
          <input
            ref={field}
            type="search"
            className="vusk-search-box__field"
            placeholder="Find a job: number, name, card or gallery"
            aria-label="Find a job"
            maxLength={120}
            value={query}
            onChange={(event) => setQuery(event.target.value)}
            onKeyDown={(event) => {
              if (event.key !== 'Escape') return;
              // Escape closes the find bar, not the overlay beneath it.
              event.preventDefault();
              event.stopPropagation();
              event.nativeEvent.stopImmediatePropagation();
              onCloseSearch();
            }}
          />
          <button type="button" className="icon-button" aria-label="Close job search" title="Close job search" onClick={onCloseSearch}>
            <NamedIcon name="close" />
          </button>
        </div>
      )}
      {error && (
        <p className="vusk-alert" role="alert">
          {error}
        </p>
      )}
      {empty && <p className="caption history__empty">{empty}</p>}
      {shown.length > 0 && (
        <ul className="history-list" aria-label="Jobs">
          {shown.map((entry) => (
            <HistoryRow key={entry.id} entry={entry} onOpen={onOpen} onRemove={setPendingHide} />
          ))}
        </ul>
      )}
      <footer className="history__footer">
        <span className="caption">{jobs !== null && `${formatCount(jobs.length)} ${jobs.length === 1 ? 'job' : 'jobs'}`}</span>
        <Button variant="primary" onClick={onClose}>
          Done
        </Button>
      </footer>
      <ModalDialog
        open={pendingHide !== null}
        compact
        onClose={() => setPendingHide(null)}
        title="Remove this job from history?"
        description="It only leaves this list. Nothing is deleted: copies stay on your drives and published photos stay in the gallery."
      >
        <div className="dialog-actions">
          <Button onClick={() => setPendingHide(null)}>Keep it</Button>
          <Button variant="destructive" onClick={() => pendingHide && remove(pendingHide)}>
            Remove
          </Button>
        </div>
      </ModalDialog>
    </section>
  );
}

function HistoryRow({ entry, onOpen, onRemove }: { entry: JobHistoryEntry; onOpen: (jobId: string) => void; onRemove: (entry: JobHistoryEntry) => void }) {
  const title = jobTitle(entry);
  const chip = CHIPS[entry.status];
  const results = historyResults(entry);
  return (
    <li className="history-row">
      <button type="button" className="history-row__main" title="Open this job in its own tab" onClick={() => onOpen(entry.id)}>
        <span className="history-row__text">
          <span className="history-row__title">{title}</span>
          <span className="caption history-row__meta">
            {[historyDate(entry.createdAt), entry.sourceLabel, entry.galleryTitle || 'Backup only'].join(' · ')}
          </span>
          <span className={results.failed ? 'caption history-row__results history-row__results--failed' : 'caption history-row__results'}>{results.text}</span>
        </span>
        <span className={`status-chip tone-${chip.tone}`}>
          <span className={`dot dot-${chip.tone}`} />
          {chip.label}
        </span>
        <Icon name="chevronRight" />
      </button>
      {removable(entry) && (
        <button
          type="button"
          className="icon-button history-row__remove"
          aria-label={`Remove ${title} from history`}
          title="Remove from history (nothing is deleted)"
          onClick={() => onRemove(entry)}
        >
          <Icon name="trash" />
        </button>
      )}
    </li>
  );
}

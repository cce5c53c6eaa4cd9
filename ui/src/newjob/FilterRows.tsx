// The rows of the new-job view that narrow which files of the source a job takes: file types,
// people and the events summary, with the thin progress line and the source thumbnails they use.

import { useEffect, useState } from 'react';
import type { ReactNode } from 'react';
import type { BackendApi } from '../backend/api';
import type { Filters, ScanProgress, SourceEvents } from '../backend/types';
import { Button } from '../components/Button';
import { Icon } from '../components/icons';
import type { IconName } from '../components/icons';
import { ViewSwitch } from '../components/ViewSwitch';
import { formatCount } from '../lib/format';
import { countOf, eventsHint, isTicked, timeSpan } from './filters';

type FileTypes = NonNullable<Filters['fileTypes']>;
type People = NonNullable<Filters['people']>;

/** A thin progress bar with a sweeping highlight. */
export function ScanLine({ done, total, label }: { done: number; total: number; label: string }) {
  const share = total > 0 ? Math.min(100, (done / total) * 100) : 0;
  return (
    <div className="scan-line" role="progressbar" aria-label={label} aria-valuenow={done} aria-valuemin={0} aria-valuemax={total}>
      <span className="scan-line__fill" style={{ width: `${share}%` }} />
    </div>
  );
}

/**
 * One thumbnail of a file on the source. The back end makes it on request; until it answers, and
 * when it cannot, the box stays empty.
 */
export function SourceThumb({ backend, source, relPath }: { backend: BackendApi; source: string; relPath: string }) {
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    let cancelled = false;
    setSrc(null);
    backend.sourceThumb(source, relPath).then(
      (path) => {
        if (!cancelled) setSrc(backend.previewSrc(path));
      },
      () => {},
    );
    return () => {
      cancelled = true;
    };
  }, [backend, source, relPath]);
  return (
    <span className="source-thumb" data-rel-path={relPath}>
      {src !== null && <img src={src} alt="" loading="lazy" draggable={false} onError={() => setSrc(null)} />}
    </span>
  );
}

function FilterRow({ icon, accent, label, children }: { icon: IconName; accent: boolean; label: ReactNode; children: ReactNode }) {
  return (
    <div className="filter-row">
      <span className={accent ? 'switch-row__icon tone-accent' : 'switch-row__icon'}>
        <Icon name={icon} />
      </span>
      <div className="filter-row__body">
        <span className="switch-row__label">{label}</span>
        {children}
      </div>
    </div>
  );
}

export function FileTypesRow({ value, onChange }: { value: FileTypes; onChange: (value: FileTypes) => void }) {
  return (
    <FilterRow icon="image" accent={value !== 'all'} label="Copy">
      <ViewSwitch<FileTypes>
        fill
        ariaLabel="Files to copy"
        value={value}
        onChange={onChange}
        options={[
          { value: 'all', label: 'All files', icon: 'layers' },
          { value: 'raw', label: 'RAW only', icon: 'image' },
          { value: 'jpeg', label: 'JPEG only', icon: 'image' },
        ]}
      />
      {value !== 'all' && (
        <p className="caption">
          {value === 'raw'
            ? 'Only RAW photos are copied. Videos, sidecars and other files stay on the card.'
            : 'Only JPEG photos are copied. Videos, sidecars and other files stay on the card.'}
        </p>
      )}
    </FilterRow>
  );
}

export function PeopleRow({ value, onChange, progress, facesUnknown, autoScan }: {
  value: People;
  onChange: (value: People) => void;
  progress: ScanProgress | null;
  facesUnknown: number;
  autoScan: boolean;
}) {
  const counting = progress !== null && progress.stage === 'people' && progress.done < progress.total;
  let status: string | null = null;
  if (counting) status = `Looking for faces on this computer… ${formatCount(progress.done)} / ${formatCount(progress.total)}`;
  else if (value !== 'all') {
    status = 'Faces are counted on this computer; only the count is kept. Videos are always included.';
    if (facesUnknown > 0) {
      status += facesUnknown === 1 ? ' 1 photo couldn’t be checked and is kept.' : ` ${formatCount(facesUnknown)} photos couldn’t be checked and are kept.`;
    }
  }
  return (
    <FilterRow icon="eye" accent={value !== 'all'} label="People">
      <ViewSwitch<People>
        fill
        ariaLabel="Photos with or without people"
        value={value}
        onChange={onChange}
        options={[
          { value: 'all', label: 'All', icon: 'layers' },
          { value: 'with', label: 'With people', shortLabel: 'With', icon: 'person' },
          { value: 'without', label: 'Without people', shortLabel: 'Without', icon: 'personOff' },
        ]}
      />
      {counting && <ScanLine done={progress.done} total={progress.total} label="Looking for faces" />}
      {!autoScan && value === 'all' && !counting && <p className="caption">Faces are looked for when you choose With or Without.</p>}
      {status !== null && (
        <p className="caption" role="status">
          {status}
        </p>
      )}
    </FilterRow>
  );
}

/** "{f} files", "{r} RAW · {j} JPEG", videos and cameras of one event, as one line. */
function eventFacts(event: SourceEvents['events'][number]): string {
  const facts = [countOf(event.files, 'file', 'files')];
  if (event.raw > 0 && event.jpeg > 0) facts.push(`${formatCount(event.raw)} RAW · ${formatCount(event.jpeg)} JPEG`);
  if (event.videos > 0) facts.push(countOf(event.videos, 'video', 'videos'));
  if (event.cameras.length > 0) facts.push(event.cameras.join(', '));
  return facts.join(' · ');
}

export function EventsRow({ backend, source, answer, record, progress, onOpen }: {
  backend: BackendApi;
  source: string;
  answer: SourceEvents | null;
  record: Required<Filters>;
  progress: ScanProgress | null;
  onOpen: () => void;
}) {
  const n = answer?.events.length ?? 0;
  const reading = progress !== null && progress.stage === 'dates' && progress.done < progress.total;
  let hint: string;
  if (answer === null) hint = reading ? `Reading capture dates… ${formatCount(progress.done)} / ${formatCount(progress.total)}` : 'Reading capture dates…';
  else hint = eventsHint(answer, record);
  const accent = record.events !== null || record.range !== null || record.cameras !== null;
  return (
    <div className="filter-row events-row">
      <span className={accent ? 'switch-row__icon tone-accent' : 'switch-row__icon'}>
        <Icon name="calendar" />
      </span>
      <div className="filter-row__body">
        <div className="events-row__head">
          <span className="switch-row__label">{n > 1 ? 'Events on this card' : 'Capture date'}</span>
          <Button size="small" disabled={answer === null} onClick={onOpen}>
            {n > 1 ? 'Choose' : 'Refine'}
          </Button>
        </div>
        <p className="caption">{hint}</p>
        {reading && <ScanLine done={progress.done} total={progress.total} label="Reading capture dates" />}
        {answer !== null && n >= 1 && n <= 3 && (
          <ul className="events-row__list" aria-label="Events found on the source">
            {answer.events.map((event) => {
              const ticked = isTicked(event, record.events);
              return (
                <li key={event.id} className="events-row__event" data-skipped={!ticked || undefined}>
                  {event.thumbs.length > 0 ? <SourceThumb backend={backend} source={source} relPath={event.thumbs[0]} /> : <span className="source-thumb" />}
                  <span className="events-row__text">
                    <span>{timeSpan(event.start, event.end)}</span>
                    <span className="caption">{eventFacts(event)}</span>
                  </span>
                  {!ticked && <span className="events-row__badge caption">Skipped</span>}
                </li>
              );
            })}
          </ul>
        )}
      </div>
    </div>
  );
}

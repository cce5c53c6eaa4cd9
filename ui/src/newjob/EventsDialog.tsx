// The events dialog: the source's shooting events, a capture date range and the camera bodies.
// Its choices are its own until "Use these"; every way of closing it otherwise discards them.

import { useEffect, useRef, useState } from 'react';
import type { BackendApi } from '../backend/api';
import type { Filters, SourceEvents } from '../backend/types';
import { Button } from '../components/Button';
import { ModalDialog } from '../components/ModalDialog';
import { SelectMenu } from '../components/SelectMenu';
import { formatBytes, formatCount } from '../lib/format';
import { DateTimeField } from './DateTimeField';
import { canUse, choicesFrom, countOf, fieldText, rangeInverted, timeSpan, appliedFilters } from './filters';
import type { DialogChoices } from './filters';
import { SourceThumb } from './FilterRows';

const GAPS = [
  { value: '3600', label: '1 hour' },
  { value: '10800', label: '3 hours' },
  { value: '21600', label: '6 hours' },
  { value: '43200', label: '12 hours' },
  { value: '86400', label: '24 hours' },
];

export interface EventsDialogProps {
  open: boolean;
  backend: BackendApi;
  source: string;
  answer: SourceEvents;
  record: Required<Filters>;
  onRegroup: (gapSecs: number) => void;
  onApply: (change: Pick<Required<Filters>, 'events' | 'range' | 'cameras'>) => void;
  onClose: () => void;
}

function toggle<T>(list: T[], item: T, on: boolean): T[] {
  return on ? (list.includes(item) ? list : [...list, item]) : list.filter((entry) => entry !== item);
}

export function EventsDialog({ open, backend, source, answer, record, onRegroup, onApply, onClose }: EventsDialogProps) {
  const [choices, setChoices] = useState<DialogChoices>(() => choicesFrom(answer, record));
  const recordRef = useRef(record);
  recordRef.current = record;

  // Opening, and every new answer while open, starts again from the record in force.
  useEffect(() => {
    if (open) setChoices(choicesFrom(answer, recordRef.current));
  }, [open, answer]);

  const events = answer.events;
  const n = events.length;
  const ticked = events.filter((event) => choices.ticked.includes(event.id));
  const lower = n > 0 ? fieldText(events[0].start) : undefined;
  const upper = n > 0 ? fieldText(events[n - 1].end) : undefined;
  const inverted = rangeInverted(choices);
  const tickedFiles = ticked.reduce((sum, event) => sum + event.files, 0);
  const tickedBytes = ticked.reduce((sum, event) => sum + event.bytes, 0);

  return (
    <ModalDialog
      open={open}
      onClose={onClose}
      title={n > 1 ? `${formatCount(n)} events on this card` : 'Capture date'}
      description="Grouped by capture time. Only ticked events are copied and published."
    >
      <div className="events-dialog">
        <div className="events-dialog__tools">
          <div className="events-dialog__gap">
            <span className="vusk-field__label">New event after a break of</span>
            <SelectMenu ariaLabel="New event after a break of" value={String(answer.gapSecs)} options={GAPS} onChange={(gap) => onRegroup(Number(gap))} />
          </div>
          {n > 1 && (
            <span className="events-dialog__ticks">
              <Button variant="link" onClick={() => setChoices((c) => ({ ...c, ticked: events.map((event) => event.id) }))}>
                Tick all
              </Button>
              <Button variant="link" onClick={() => setChoices((c) => ({ ...c, ticked: [] }))}>
                Untick all
              </Button>
            </span>
          )}
        </div>

        <ul className="events-dialog__list" aria-label="Events">
          {events.map((event) => {
            const span = timeSpan(event.start, event.end);
            const kinds = [event.raw > 0 ? `${formatCount(event.raw)} RAW` : null, event.jpeg > 0 ? `${formatCount(event.jpeg)} JPEG` : null].filter(Boolean);
            return (
              <li key={event.id} className="event-card" data-ticked={choices.ticked.includes(event.id) || undefined}>
                <input
                  type="checkbox"
                  aria-label={span}
                  checked={choices.ticked.includes(event.id)}
                  onChange={(change) => {
                    const on = change.target.checked;
                    setChoices((c) => ({ ...c, ticked: toggle(c.ticked, event.id, on) }));
                  }}
                />
                <div className="event-card__thumbs">
                  {event.thumbs.length > 0 ? (
                    event.thumbs.map((thumb) => <SourceThumb key={thumb} backend={backend} source={source} relPath={thumb} />)
                  ) : (
                    <span className="source-thumb" />
                  )}
                </div>
                <div className="event-card__text">
                  <strong>{span}</strong>
                  <span className="caption">
                    {countOf(event.files, 'file', 'files')} · {formatBytes(event.bytes)}
                  </span>
                  {kinds.length > 0 && <span className="caption">{kinds.join(' · ')}</span>}
                  {event.videos > 0 && <span className="caption">{countOf(event.videos, 'video', 'videos')}</span>}
                  {event.cameras.length > 0 && <span className="caption">{event.cameras.join(', ')}</span>}
                  {event.undated > 0 && (
                    <span className="caption tone-warning" title="These files have no capture time in their metadata; the file’s modified date is used.">
                      {formatCount(event.undated)} dated by file modified time
                    </span>
                  )}
                </div>
              </li>
            );
          })}
        </ul>

        <fieldset className="events-dialog__group">
          <legend className="vusk-field__label">Capture date and time (optional)</legend>
          <div className="events-dialog__range">
            <label htmlFor="events-from" className="vusk-field__label">
              From
            </label>
            <DateTimeField
              id="events-from"
              value={choices.from}
              onChange={(from) => setChoices((c) => ({ ...c, from }))}
              placeholder="First photo"
              defaultTime="00:00"
              min={lower}
              max={upper}
              openAt={lower}
            />
            <label htmlFor="events-to" className="vusk-field__label">
              To
            </label>
            <DateTimeField
              id="events-to"
              value={choices.to}
              onChange={(to) => setChoices((c) => ({ ...c, to }))}
              placeholder="Last photo"
              defaultTime="23:59"
              min={lower}
              max={upper}
              openAt={upper}
            />
          </div>
          {inverted && (
            <p className="tone-danger caption" role="alert">
              “From” must come before “To”.
            </p>
          )}
        </fieldset>

        {answer.cameras.length > 1 && (
          <fieldset className="events-dialog__group">
            <legend className="vusk-field__label">Camera body</legend>
            <div className="camera-chips">
              {answer.cameras.map((camera) => (
                <label key={camera.name} className="camera-chip">
                  <input
                    type="checkbox"
                    checked={choices.cameras.includes(camera.name)}
                    onChange={(change) => {
                      const on = change.target.checked;
                      setChoices((c) => ({ ...c, cameras: toggle(c.cameras, camera.name, on) }));
                    }}
                  />
                  <span>{camera.name === '' ? 'No camera info' : camera.name}</span>
                  <span className="caption">{formatCount(camera.files)}</span>
                </label>
              ))}
            </div>
          </fieldset>
        )}

        {answer.undated > 0 && (
          <p className="caption tone-warning" title={answer.undatedFiles.join('\n')}>
            {answer.undated === 1
              ? '1 file has no capture time; its modified date is used.'
              : `${formatCount(answer.undated)} files have no capture time; their modified date is used.`}
          </p>
        )}

        <div className="dialog-actions events-dialog__actions">
          <span className="caption events-dialog__caption">
            {ticked.length === 0
              ? 'Tick at least one event'
              : `${formatCount(ticked.length)} of ${formatCount(n)} · ${formatCount(tickedFiles)} files · ${formatBytes(tickedBytes)}`}
          </span>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" icon="check" disabled={!canUse(answer, choices) || inverted} onClick={() => onApply(appliedFilters(answer, choices))}>
            Use these
          </Button>
        </div>
      </div>
    </ModalDialog>
  );
}

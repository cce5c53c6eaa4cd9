// Which files of the source a job takes: the filter record kept per source path, the events
// dialog's choices and the texts of the events row. Capture times are camera wall-clock seconds
// counted as UTC, so every date here is read and written in UTC whatever the machine's zone.

import type { Filters, SourceEvent, SourceEvents, TimeRange } from '../backend/types';
import { formatCount } from '../lib/format';
import { DEFAULT_FILTERS } from './jobRequest';

/** The earliest and latest seconds a range may hold: an empty From or To stands for these. */
export const RANGE_MIN = -62135596800;
export const RANGE_MAX = 253402300799;

export interface FilterSet {
  path: string;
  record: Required<Filters>;
}

/** The record that applies to a source: its own when it was made for that path, else the defaults. */
export function applyingFilters(set: FilterSet | null, sourcePath: string | null): Required<Filters> {
  return set !== null && sourcePath !== null && set.path === sourcePath ? set.record : DEFAULT_FILTERS;
}

/** A change merges into the applying record and tags it with the current source; without one nothing is kept. */
export function mergeFilters(set: FilterSet | null, sourcePath: string | null, change: Filters): FilterSet | null {
  if (sourcePath === null) return set;
  return { path: sourcePath, record: { ...applyingFilters(set, sourcePath), ...change } };
}

// ---- Field texts and seconds ---------------------------------------------------------------------

/** A field text "YYYY-MM-DDTHH:MM" read as UTC, in whole seconds; null for an empty or broken text. */
export function fieldSeconds(text: string): number | null {
  if (text === '') return null;
  const ms = Date.parse(`${text}:00Z`);
  return Number.isNaN(ms) ? null : Math.floor(ms / 1000);
}

const two = (n: number) => n.toString().padStart(2, '0');

/** Seconds shown as their UTC date and time to the minute, in the field's text form. */
export function fieldText(seconds: number): string {
  const at = new Date(seconds * 1000);
  return `${at.getUTCFullYear().toString().padStart(4, '0')}-${two(at.getUTCMonth() + 1)}-${two(at.getUTCDate())}T${two(at.getUTCHours())}:${two(at.getUTCMinutes())}`;
}

// ---- The events dialog -------------------------------------------------------------------------

export interface DialogChoices {
  ticked: number[];
  from: string;
  to: string;
  cameras: string[];
}

/** An event is ticked when every event is, or when it lies wholly inside one chosen span. */
export function isTicked(event: SourceEvent, events: TimeRange[] | null): boolean {
  return events === null || events.some((span) => span.from <= event.start && event.end <= span.to);
}

/** The dialog's choices as the effective record has them. */
export function choicesFrom(answer: SourceEvents, record: Filters): DialogChoices {
  const events = record.events ?? null;
  const range = record.range ?? null;
  return {
    ticked: answer.events.filter((event) => isTicked(event, events)).map((event) => event.id),
    from: range && range.from > RANGE_MIN ? fieldText(range.from) : '',
    to: range && range.to < RANGE_MAX ? fieldText(range.to) : '',
    cameras: record.cameras ? [...record.cameras] : answer.cameras.map((camera) => camera.name),
  };
}

/** True when both fields are set and From lies after To. */
export function rangeInverted(choices: Pick<DialogChoices, 'from' | 'to'>): boolean {
  return choices.from !== '' && choices.to !== '' && choices.from > choices.to;
}

/** Whether "Use these" may be pressed. */
export function canUse(answer: SourceEvents, choices: DialogChoices): boolean {
  if (choices.ticked.length === 0 || rangeInverted(choices)) return false;
  return !(answer.cameras.length > 1 && choices.cameras.length === 0);
}

/** The `events`, `range` and `cameras` that "Use these" sends. */
export function appliedFilters(answer: SourceEvents, choices: DialogChoices): Pick<Required<Filters>, 'events' | 'range' | 'cameras'> {
  const ticked = answer.events.filter((event) => choices.ticked.includes(event.id));
  const events = ticked.length === answer.events.length ? null : ticked.map((event) => ({ from: event.start, to: event.end }));
  const from = fieldSeconds(choices.from);
  const to = fieldSeconds(choices.to);
  const range = from === null && to === null ? null : { from: from ?? RANGE_MIN, to: to === null ? RANGE_MAX : to + 59 };
  const allCameras = answer.cameras.every((camera) => choices.cameras.includes(camera.name));
  const cameras = answer.cameras.length <= 1 || allCameras ? null : answer.cameras.map((camera) => camera.name).filter((name) => choices.cameras.includes(name));
  return { events, range, cameras };
}

// ---- Texts --------------------------------------------------------------------------------------

const UTC = 'UTC';
const shortDateFormat = () => new Intl.DateTimeFormat(undefined, { timeZone: UTC, day: 'numeric', month: 'short' });
const longDateFormat = () => new Intl.DateTimeFormat(undefined, { timeZone: UTC, day: 'numeric', month: 'short', year: 'numeric' });
const timeFormat = () => new Intl.DateTimeFormat(undefined, { timeZone: UTC, hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });

export const shortDate = (seconds: number) => shortDateFormat().format(seconds * 1000);

/** An event's time span: one day with its year, or two short dates when it crosses midnight. */
export function timeSpan(start: number, end: number): string {
  const time = timeFormat();
  if (Math.floor(start / 86400) === Math.floor(end / 86400)) {
    const date = longDateFormat().format(start * 1000);
    if (start === end) return `${date} · ${time.format(start * 1000)}`;
    return `${date} · ${time.format(start * 1000)}–${time.format(end * 1000)}`;
  }
  const short = shortDateFormat();
  return `${short.format(start * 1000)} ${time.format(start * 1000)} – ${short.format(end * 1000)} ${time.format(end * 1000)}`;
}

export const countOf = (n: number, one: string, many: string) => `${formatCount(n)} ${n === 1 ? one : many}`;

/** The events row's hint once the events are known. */
export function eventsHint(answer: SourceEvents, record: Filters): string {
  const all = answer.events;
  const ticked = all.filter((event) => isTicked(event, record.events ?? null));
  const n = all.length;
  const t = ticked.length;
  let text: string;
  if (n === 0) text = 'No dated files';
  else if (n <= 3) {
    const head = n === 1 ? '1 event' : t === n ? `All ${formatCount(n)} events` : `${formatCount(t)} of ${formatCount(n)} events`;
    text = `${head} · ${countOf(ticked.reduce((sum, event) => sum + event.files, 0), 'file', 'files')}`;
  } else {
    const shown = t === 0 || t === n ? all : ticked;
    const first = shortDate(shown[0].start);
    const last = shortDate(shown[shown.length - 1].end);
    text = `${t === n ? `All ${formatCount(n)}` : `${formatCount(t)} of ${formatCount(n)}`} events · ${first === last ? first : `${first} – ${last}`}`;
  }
  if (record.range) text += ' · date range';
  if (record.cameras) text += ` · ${countOf(record.cameras.length, 'camera', 'cameras')}`;
  return text;
}

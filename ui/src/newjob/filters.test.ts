import { afterAll, describe, expect, it } from 'vitest';
import type { SourceEvent, SourceEvents } from '../backend/types';
import { appliedFilters, applyingFilters, canUse, choicesFrom, eventsHint, fieldSeconds, fieldText, mergeFilters, RANGE_MAX, RANGE_MIN, timeSpan } from './filters';
import { DEFAULT_FILTERS, effectiveFilters } from './jobRequest';

const at = (text: string) => Date.parse(`${text}Z`) / 1000;

function event(id: number, start: string, end: string, files = 10, cameras: string[] = ['EOS R5']): SourceEvent {
  return { id, start: at(start), end: at(end), files, bytes: files * 1000, photos: files, raw: 0, jpeg: files, videos: 0, undated: 0, thumbs: [], cameras };
}

function answer(events: SourceEvent[], cameras: string[] = ['EOS R5']): SourceEvents {
  return { events, cameras: cameras.map((name) => ({ name, files: 5 })), undated: 0, undatedFiles: [], gapSecs: 10800 };
}

const TWO = answer([event(1, '2026-10-28T09:00:00', '2026-10-28T12:00:00'), event(2, '2026-10-28T18:00:00', '2026-10-28T21:00:00')]);
const FULL = DEFAULT_FILTERS;

const originalZone = process.env.TZ;
afterAll(() => {
  process.env.TZ = originalZone;
});

// Capture times are camera wall-clock seconds: the machine's own zone must change nothing.
describe.each(['UTC', 'Pacific/Kiritimati', 'America/Los_Angeles'])('"Use these" in the zone %s', (zone) => {
  process.env.TZ = zone;
  const from1030 = at('2026-10-28T10:30:00');
  const to1845 = at('2026-10-28T18:45:00');
  it.each([
    ['every event ticked', TWO, { ticked: [1, 2], from: '', to: '', cameras: ['EOS R5'] }, { events: null, range: null, cameras: null }],
    ['the first event only', TWO, { ticked: [1], from: '', to: '', cameras: ['EOS R5'] }, { events: [{ from: TWO.events[0].start, to: TWO.events[0].end }], range: null, cameras: null }],
    ['From 10:30 alone', TWO, { ticked: [1, 2], from: '2026-10-28T10:30', to: '', cameras: ['EOS R5'] }, { events: null, range: { from: from1030, to: RANGE_MAX }, cameras: null }],
    ['To 18:45 alone', TWO, { ticked: [1, 2], from: '', to: '2026-10-28T18:45', cameras: ['EOS R5'] }, { events: null, range: { from: RANGE_MIN, to: to1845 + 59 }, cameras: null }],
    ['a single camera body, whatever is ticked', TWO, { ticked: [1, 2], from: '', to: '', cameras: [] }, { events: null, range: null, cameras: null }],
    ['one of two cameras', answer(TWO.events, ['EOS R5', '']), { ticked: [1, 2], from: '', to: '', cameras: [''] }, { events: null, range: null, cameras: [''] }],
    ['both cameras ticked', answer(TWO.events, ['EOS R5', '']), { ticked: [1, 2], from: '', to: '', cameras: ['', 'EOS R5'] }, { events: null, range: null, cameras: null }],
  ])('%s', (_name, events, choices, expected) => {
    process.env.TZ = zone;
    expect(appliedFilters(events, choices)).toEqual(expected);
  });

  it('reads and shows field texts as UTC, and reopens a range as it was chosen', () => {
    process.env.TZ = zone;
    expect(fieldSeconds('2026-10-28T10:30')).toBe(from1030);
    expect(fieldText(from1030)).toBe('2026-10-28T10:30');
    const record = { ...FULL, range: { from: from1030, to: to1845 + 59 } };
    expect(choicesFrom(TWO, record)).toMatchObject({ from: '2026-10-28T10:30', to: '2026-10-28T18:45' });
    expect(choicesFrom(TWO, { ...FULL, range: { from: RANGE_MIN, to: RANGE_MAX } })).toMatchObject({ from: '', to: '' });
  });

  it('titles an event by its UTC day: one date with the year, or two short dates across midnight', () => {
    process.env.TZ = zone;
    const sameDay = timeSpan(at('2026-10-28T09:05:00'), at('2026-10-28T12:00:00'));
    expect(sameDay).toMatch(/2026/);
    expect(sameDay).toMatch(/09:05–12:00$/);
    expect(timeSpan(at('2026-10-28T09:05:00'), at('2026-10-28T09:05:00'))).toMatch(/ · 09:05$/);
    const night = timeSpan(at('2026-10-28T22:00:00'), at('2026-10-29T01:30:00'));
    expect(night).not.toMatch(/2026/);
    expect(night).toMatch(/28.* 22:00 – .*29.* 01:30$/);
  });
});

describe('the dialog choices', () => {
  it('ticks only the events inside the chosen spans and every camera when none were chosen', () => {
    const record = { ...FULL, events: [{ from: TWO.events[1].start, to: TWO.events[1].end }] };
    expect(choicesFrom(TWO, record)).toEqual({ ticked: [2], from: '', to: '', cameras: ['EOS R5'] });
  });

  it('refuses no ticked event, From after To, and no ticked camera among several', () => {
    const cams = answer(TWO.events, ['A', 'B']);
    expect(canUse(TWO, { ticked: [], from: '', to: '', cameras: ['EOS R5'] })).toBe(false);
    expect(canUse(TWO, { ticked: [1], from: '2026-10-28T12:00', to: '2026-10-28T11:59', cameras: ['EOS R5'] })).toBe(false);
    expect(canUse(cams, { ticked: [1], from: '', to: '', cameras: [] })).toBe(false);
    expect(canUse(TWO, { ticked: [1], from: '2026-10-28T11:59', to: '2026-10-28T11:59', cameras: [] })).toBe(true);
  });
});

describe('the filter record per source', () => {
  it('keeps one tagged record: another source shows the defaults, returning brings the choices back', () => {
    let set = mergeFilters(null, '/a', { fileTypes: 'raw' });
    set = mergeFilters(set, '/a', { people: 'with' });
    expect(applyingFilters(set, '/a')).toEqual({ ...FULL, fileTypes: 'raw', people: 'with' });
    expect(applyingFilters(set, '/b')).toEqual(FULL);
    expect(mergeFilters(set, null, { fileTypes: 'jpeg' })).toBe(set);
    const other = mergeFilters(set, '/b', { fileTypes: 'jpeg' });
    expect(applyingFilters(other, '/a')).toEqual(FULL);
  });

  it('forces people with detection off and file types while not copying, keys in their order', () => {
    const chosen = { ...FULL, fileTypes: 'raw' as const, people: 'with' as const };
    expect(effectiveFilters(chosen, false, true).people).toBe('all');
    expect(effectiveFilters(chosen, true, false).fileTypes).toBe('all');
    expect(Object.keys(effectiveFilters(chosen, true, true))).toEqual(['fileTypes', 'events', 'range', 'cameras', 'people']);
  });
});

describe('the events row hint', () => {
  const many = answer([1, 2, 3, 4].map((day) => event(day, `2026-10-0${day}T09:00:00`, `2026-10-0${day}T10:00:00`, 2)));
  it.each([
    ['no event', answer([]), FULL, 'No dated files'],
    ['one event', answer([TWO.events[0]]), FULL, '1 event · 10 files'],
    ['all of two', TWO, FULL, 'All 2 events · 20 files'],
    ['one of two with a range and a camera', TWO, { ...FULL, events: [{ from: TWO.events[0].start, to: TWO.events[0].end }], range: { from: 0, to: 1 }, cameras: ['A'] }, '1 of 2 events · 10 files · date range · 1 camera'],
  ])('%s', (_name, events, record, expected) => {
    expect(eventsHint(events, record)).toBe(expected);
  });

  it('writes the dates of the ticked events when there are more than three', () => {
    expect(eventsHint(many, FULL)).toMatch(/^All 4 events · .*1.* – .*4/);
    const two = { ...FULL, events: [{ from: many.events[1].start, to: many.events[1].end }] };
    expect(eventsHint(many, two)).toMatch(/^1 of 4 events · [^–]*2[^–]*$/);
  });
});

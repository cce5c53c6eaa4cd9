import { describe, expect, it } from 'vitest';
import type { ScanSummary } from '../backend/types';
import { blockingReason, defaultJobName, jobFolderHint, pathsOverlap } from './jobRequest';
import type { BlockingInputs } from './jobRequest';
import type { LocalDestination } from './pickerState';

const GB = 1024 ** 3;
const summary = { files: 10, bytes: 12 * GB } as ScanSummary;
const disk = (path: string, free: number | null, role: 'full' | 'selects' = 'full'): LocalDestination => ({
  id: 1,
  path,
  role,
  drive: free === null ? null : { free, total: 100 * GB, label: null, kind: 'local', volume: null, ejectable: false },
  speed: null,
});
const ok: BlockingInputs = {
  source: { path: '/media/anna/EOS', label: 'EOS' },
  summary,
  scanning: false,
  scanProgress: null,
  copying: true,
  publishing: true,
  selectFirst: false,
  local: [disk('/srv/a', null)],
  cloud: [],
  renameError: false,
  scannedBytes: 12 * GB,
  gallery: { id: 'g', title: 'G', photoCount: 0 },
};

describe('blocking reasons, first that holds wins', () => {
  it.each<[string, Partial<BlockingInputs>, string | null]>([
    ['none', {}, null],
    ['no source', { source: null, summary: null }, 'Choose a source'],
    ['no summary', { summary: null, local: [] }, 'Scanning source…'],
    ['rescan', { scanning: true, local: [] }, 'Applying your choices…'],
    ['faces', { scanning: true, scanProgress: { stage: 'people', done: 3, total: 40 } }, 'Looking for faces… 3 / 40'],
    ['dates stage', { scanning: true, scanProgress: { stage: 'dates', done: 3, total: 40 } }, 'Applying your choices…'],
    ['empty', { summary: { ...summary, files: 0 }, local: [] }, 'Nothing on the source matches these choices'],
    ['select-first without drive', { selectFirst: true, local: [], cloud: [{ provider: 'box', folderId: '0', label: '' }] }, 'Add a drive for your selects'],
    ['no destination', { local: [], gallery: null }, 'Add at least one backup destination'],
    ['cloud only', { local: [], cloud: [{ provider: 'box', folderId: '0', label: '' }] }, null],
    ['rename', { renameError: true, local: [disk('/srv/a', 1)] }, 'Fix the file name template'],
    ['no room', { local: [disk('/media/anna/T7/Jobs', 10 * GB), disk('/srv/b', 50 * GB), disk('/srv/c', 1 * GB)], gallery: null }, 'Not enough free space on T7 · Jobs, c'],
    ['no room in select-first', { selectFirst: true, local: [disk('/srv/a', 1 * GB, 'selects')] }, null],
    ['no room, upload only', { copying: false, local: [disk('/srv/a', 1 * GB)] }, null],
    ['no gallery', { gallery: null }, 'Choose a VuskFolio gallery'],
    ['copy only needs no gallery', { publishing: false, gallery: null }, null],
    ['upload only needs no drive', { copying: false, local: [] }, null],
  ])('%s', (_, change, reason) => expect(blockingReason({ ...ok, ...change })).toBe(reason));
});

describe('names and paths', () => {
  it.each([
    [{ path: '/media/anna/EOS', label: 'EOS_DIGITAL (E:)' }, 1719878400, '2024-07-02 EOS_DIGITAL'],
    [{ path: 'E:\\', label: 'Card (e:\\)' }, 0, '1970-01-01 Card'],
    [{ path: 'E:\\', label: ' (E:)' }, 0, '1970-01-01 Job'],
    [{ path: '/x', label: 'Trip (2024)' }, 0, '1970-01-01 Trip (2024)'],
  ])('the default job name of %j, first event at %i, is %s', (source, start, name) => expect(defaultJobName(source, start)).toBe(name));

  it('without events the default job name takes today’s local date, and without a source it is empty', () => {
    expect(defaultJobName({ path: '/x', label: 'Shoot' }, null, new Date(2026, 0, 9, 23, 59))).toBe('2026-01-09 Shoot');
    expect(defaultJobName(null, 0)).toBe('');
  });

  it.each([
    ['/Volumes/Card', '/volumes/card/', true],
    ['/Volumes/Card/DCIM', '/Volumes/Card', true],
    ['C:\\Shoots\\Day1', 'c:/shoots', true],
    ['/Volumes/Card2', '/Volumes/Card', false],
  ])('%s and %s overlap: %s', (a, b, overlap) => {
    expect(pathsOverlap(a, b)).toBe(overlap);
    expect(pathsOverlap(b, a)).toBe(overlap);
  });

  it.each([
    [{ folder: 'Smith (2)', cardFolder: null, cardNumber: null }, true, false, 'Job folder Smith (2) · also the name a new gallery starts with'],
    [{ folder: 'Smith', cardFolder: 'Ceremony', cardNumber: 1 }, true, true, 'Job folder Smith · also the name a new gallery starts with · this card goes to /Ceremony'],
    [{ folder: '', cardFolder: 'Ceremony', cardNumber: 1 }, true, true, 'No job folder: files go straight into each backup folder · this card goes to /Ceremony'],
    [{ folder: '', cardFolder: null, cardNumber: null }, true, false, 'No job folder: files go straight into each backup folder, and a file whose name is already there is saved as '],
    [null, false, false, 'Prefills the name of a new gallery.'],
  ])('the hint for %j (copying %s, card folders %s)', (plan, copying, cards, text) => expect(jobFolderHint(plan, copying, cards).text).toBe(text));
});

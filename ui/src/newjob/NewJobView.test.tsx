import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '../backend/fake';
import { DRAG_DROP_EVENT } from '../shell/types';
import type { Account, Card, DriveInfo, FolderPlan, ScanSummary, StartJob } from '../backend/types';
import { account } from '../test/accounts';
import { deferred, settle } from '../test/pickers';
import type { Deferred } from '../test/pickers';
import { NewJobView } from './NewJobView';

// Each case renders and settles many times; a loaded machine must not fail it on time alone.
vi.setConfig({ testTimeout: 30_000 });

const UNBUILT = "This isn't available in this build yet.";
const GB = 1024 ** 3;
const CARD: Card = { path: '/media/anna/EOS_DIGITAL', label: 'EOS_DIGITAL' };
const CARD2: Card = { path: '/media/anna/SD2', label: 'SD2' };
const GALLERIES = [{ id: 'g1', title: 'Smith Wedding', photoCount: 3 }];

function summary(path: string, overrides: Partial<ScanSummary> = {}): ScanSummary {
  return {
    path, files: 10, bytes: 12 * GB, photos: 8, unsupported: 0, raw: 4, jpeg: 4, images: 0, other: 0, unreadable: [], linksOutside: [],
    pairs: 4, rawOnly: 0, video: 2, videoPublishable: 2, formats: null, sourceFiles: 10, sourceBytes: 12 * GB, undated: 0,
    facesUnknown: 0, ...overrides,
  };
}

function drive(free: number): DriveInfo {
  return { free, total: 100 * GB, label: null, kind: 'local', volume: null, ejectable: false };
}

/** A back end with every command the view reads answered; the unbuilt ones fail as they do today. */
function viewFake(folders: (string | null)[] = []) {
  return new FakeBackend()
    .fail('list_cards', UNBUILT)
    .fail('people_settings', UNBUILT)
    .fail('cull_default', UNBUILT)
    .fail('set_cull_default', UNBUILT)
    .fail('drive_info', UNBUILT)
    .fail('drive_speed', UNBUILT)
    .fail('cloud_connections', UNBUILT)
    .answer('unfinished_jobs', [])
    .answer('warm_source', null)
    .answer('scan_source', (args: Record<string, unknown>) => summary(args.path as string))
    .answer('source_events', { events: [], cameras: [], undated: 0, undatedFiles: [], gapSecs: 10800 })
    .answer('plan_job_folder', { folder: '', cardFolder: null, cardNumber: null })
    .answer('list_collections', { collections: [], unsortedCount: 0 })
    .answer('busy_source', null)
    .answer('start_job', 'job1')
    .answer('plugin:dialog|open', () => folders.shift() ?? null);
}

function mount(fake: FakeBackend, props: { busySources?: string[]; onStarted?: (id: string) => void; account?: Account } = {}) {
  return render(
    <NewJobView
      backend={fake.api}
      account={props.account ?? account({ galleries: GALLERIES })}
      onAccount={() => {}}
      onStarted={props.onStarted ?? (() => {})}
      busySources={props.busySources ?? []}
      jobsOpen={0}
      settingsOpen={false}
    />,
  );
}

const startButton = () => screen.getByRole('button', { name: /^(Start job|Starting…)$/ });
const status = () => document.querySelector('.new-job__status')!.textContent;
const mode = (name: string) => fireEvent.click(screen.getByRole('button', { name }));

async function chooseFolder(fake: FakeBackend) {
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Choose a folder' })));
  await settle();
  return fake;
}

async function addDrive() {
  fireEvent.click(screen.getByRole('button', { name: 'Add destination' }));
  await act(async () => fireEvent.click(screen.getByRole('menuitem', { name: /Drive or folder/ })));
  await settle();
}

afterEach(() => vi.useRealTimers());

describe('NewJobView', () => {
  it('with the unbuilt commands failing it shows none of their failures and keeps its values', async () => {
    const fake = viewFake();
    mount(fake);
    await settle();
    expect(screen.queryByText(/available in this build yet/)).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('Insert a memory card')).toBeTruthy();
    expect(screen.getByText('Waiting for a card…')).toBeTruthy();
    expect(status()).toBe('Choose a source');
    expect(startButton()).toHaveProperty('disabled', true);
    expect(fake.callsOf('list_cards')).toHaveLength(1);
  });

  it('AI cull stays off until turned on, is stored each time, and turning it off leaves select-first', async () => {
    const fake = viewFake(['/home/anna/Shoot']);
    mount(fake);
    await chooseFolder(fake);
    const cull = screen.getByRole('switch', { name: /AI cull/ });
    expect(cull).toHaveProperty('checked', false);
    fireEvent.click(screen.getByRole('button', { name: 'Select first' }));
    expect(cull).toHaveProperty('checked', true);
    expect(fake.callsOf('set_cull_default').map((call) => call.args)).toEqual([{ enabled: true }]);
    expect(screen.getByText('Scores every photo on the card so you can pick')).toBeTruthy();
    fireEvent.click(cull);
    expect(cull).toHaveProperty('checked', false);
    expect(screen.getByRole('button', { name: 'Full copy' }).getAttribute('aria-pressed')).toBe('true');
    expect(fake.callsOf('set_cull_default').map((call) => call.args)).toEqual([{ enabled: true }, { enabled: false }]);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('cards: the first becomes the source, a second keeps it and brings "Change card", ejecting clears it; a picked folder survives', async () => {
    const fake = viewFake(['/home/anna/Shoot']);
    mount(fake);
    await settle();
    act(() => fake.emit('cards-changed', [CARD]));
    await settle();
    expect(screen.getByRole('button', { name: 'Remove this source' })).toBeTruthy();
    expect(screen.getByTitle(CARD.path).textContent).toBe('EOS_DIGITAL');
    expect(screen.queryByRole('button', { name: 'Change card' })).toBeNull();
    act(() => fake.emit('cards-changed', [CARD, CARD2]));
    await settle();
    expect(screen.getByTitle(CARD.path)).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Change card' })).toBeTruthy();
    act(() => fake.emit('cards-changed', [CARD2]));
    await settle();
    expect(screen.getByText('Insert a memory card')).toBeTruthy();
    expect(screen.getByText('Card detected')).toBeTruthy();
    await chooseFolder(fake);
    act(() => fake.emit('cards-changed', [CARD2, CARD]));
    await settle();
    act(() => fake.emit('cards-changed', []));
    await settle();
    expect(screen.getByTitle('/home/anna/Shoot').textContent).toBe('Shoot');
    expect(fake.callsOf('plugin:dialog|open')[0].args).toMatchObject({ options: { title: 'Choose the folder to vedeve' } });
  });

  it('drops: two paths or one file are refused, one folder becomes the source', async () => {
    const fake = viewFake().answer('is_folder', (args: Record<string, unknown>) => args.path === '/home/anna/Folder');
    mount(fake);
    await settle();
    const drop = async (paths: string[]) => {
      act(() => fake.emit(DRAG_DROP_EVENT, { type: 'over' }));
      expect(screen.getByText('Drop to use this folder')).toBeTruthy();
      await act(async () => fake.emit(DRAG_DROP_EVENT, { type: 'drop', paths }));
      await settle();
    };
    await drop(['/home/anna/a', '/home/anna/b']);
    expect(screen.getByRole('alert').textContent).toBe('Drop a folder or a card, not single files.');
    await drop(['/home/anna/photo.jpg']);
    expect(screen.getByRole('alert').textContent).toBe('Drop a folder or a card, not single files.');
    await drop(['/home/anna/Folder']);
    expect(screen.getByTitle('/home/anna/Folder').textContent).toBe('Folder');
  });

  it('a folder whose links lead outside it says how many were skipped and names them on hover', async () => {
    const fake = viewFake()
      .answer('is_folder', () => true)
      .answer('scan_source', (args: Record<string, unknown>) =>
        summary(args.path as string, { linksOutside: ['DCIM/far.jpg', 'linked'] }));
    mount(fake);
    await settle();
    await act(async () => fake.emit(DRAG_DROP_EVENT, { type: 'drop', paths: ['/home/anna/Folder'] }));
    await settle();
    const note = screen.getByText('2 links lead outside this folder and were skipped');
    expect(note.getAttribute('title')).toBe('DCIM/far.jpg, linked');
  });
});

describe('the start request', () => {
  const filters = { fileTypes: 'all', events: null, range: null, cameras: null, people: 'all' };
  const common = { queue: false, source: '/home/anna/Shoot', sourceLabel: 'Shoot', previewLongEdge: 2048, previewQuality: 82, pairMode: 'jpeg' };

  async function prepare(modeName: string | null, { selectFirst = false, dropbox = false } = {}) {
    const fake = viewFake(['/home/anna/Shoot', '/srv/a', '/srv/b']);
    if (dropbox) {
      fake.answer('cloud_connections', [{ provider: 'dropbox', name: 'Dropbox', available: true, connected: true, account: 'a', connectedAt: null }]);
      fake.answer('cloud_folders', []);
    }
    const onStarted = vi.fn();
    mount(fake, { onStarted });
    await chooseFolder(fake);
    if (modeName) mode(modeName);
    await settle();
    fireEvent.change(screen.getByLabelText(/^Job number/), { target: { value: ' 2411 ' } });
    fireEvent.change(screen.getByLabelText(/^Job name/), { target: { value: '  Smith Wedding ' } });
    if (screen.queryByRole('button', { name: 'Add destination' })) {
      await addDrive();
      await addDrive();
      if (dropbox) {
        fireEvent.click(screen.getByRole('button', { name: 'Add destination' }));
        fireEvent.click(screen.getByRole('menuitem', { name: /Dropbox folder/ }));
        await settle();
        fireEvent.click(screen.getByRole('button', { name: 'Back up here' }));
        await settle();
      }
    }
    if (selectFirst) fireEvent.click(screen.getByRole('button', { name: 'Select first' }));
    if (screen.queryByRole('button', { name: 'Choose a gallery' })) {
      fireEvent.click(screen.getByRole('button', { name: 'Choose a gallery' }));
      fireEvent.click(screen.getByRole('option', { name: /Smith Wedding/ }));
      await settle();
    }
    await act(async () => fireEvent.click(startButton()));
    await settle();
    const sent = fake.callsOf('start_job').map((call) => call.args.request as StartJob);
    expect(sent).toHaveLength(1);
    expect(onStarted).toHaveBeenCalledWith('job1');
    return JSON.stringify(sent[0]);
  }

  it('"Copy" sends the drives, then the Dropbox top folder, all "full", and nothing to publish', async () => {
    expect(await prepare('Copy', { dropbox: true })).toBe(
      JSON.stringify({
        queue: false,
        source: '/home/anna/Shoot',
        sourceLabel: 'Shoot',
        destinations: ['/srv/a', '/srv/b', 'cloud:dropbox?folder=&label='],
        destinationRoles: ['full', 'full', 'full'],
        gallery: null,
        previewLongEdge: 2048,
        previewQuality: 82,
        pairMode: 'jpeg',
        splitFolders: null,
        review: false,
        cull: false,
        originals: 'off',
        filters,
        jobNumber: ' 2411 ',
        jobName: 'Smith Wedding',
        cardSubfolders: null,
        rename: null,
        selectFirst: false,
      }),
    );
  });

  it('"Upload" sends no destinations and the chosen gallery', async () => {
    expect(JSON.parse(await prepare('Upload'))).toEqual({
      ...common,
      destinations: [],
      destinationRoles: [],
      gallery: { id: 'g1', title: 'Smith Wedding', collectionId: null },
      splitFolders: null,
      review: false,
      cull: false,
      originals: 'off',
      filters,
      jobNumber: ' 2411 ',
      jobName: 'Smith Wedding',
      cardSubfolders: null,
      rename: null,
      selectFirst: false,
    });
  });

  it('"Copy + upload" sends both', async () => {
    const sent = JSON.parse(await prepare(null));
    expect(sent.destinations).toEqual(['/srv/a', '/srv/b']);
    expect(sent.destinationRoles).toEqual(['full', 'full']);
    expect(sent.gallery).toEqual({ id: 'g1', title: 'Smith Wedding', collectionId: null });
  });

  it('select-first sends only the drives, each "selects", keeps the cloud folder in the view but does not send it', async () => {
    const sent = JSON.parse(await prepare('Copy', { selectFirst: true, dropbox: true }));
    expect(sent.destinations).toEqual(['/srv/a', '/srv/b']);
    expect(sent.destinationRoles).toEqual(['selects', 'selects']);
    expect(sent.selectFirst).toBe(true);
    expect(sent.cull).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Full copy' }));
    expect(screen.getByText('Dropbox · Mirror')).toBeTruthy();
  });
});

describe('starting', () => {
  async function ready(fake: FakeBackend, onStarted = vi.fn()) {
    mount(fake, { onStarted });
    await chooseFolder(fake);
    mode('Copy');
    await addDrive();
    return onStarted;
  }

  it('a busy source opens the dialog; "Queue job" starts queued without asking again', async () => {
    const fake = viewFake(['/home/anna/Shoot', '/srv/a']).answer('busy_source', { id: 'j0', name: 'Morning card' });
    const onStarted = await ready(fake);
    await act(async () => fireEvent.click(startButton()));
    await settle();
    const dialog = screen.getByRole('dialog', { name: 'This card is already being copied' });
    expect(dialog.textContent).toContain('“Morning card” is reading it now.');
    expect(fake.callsOf('start_job')).toHaveLength(0);
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Queue job' })));
    await settle();
    expect(fake.callsOf('busy_source')).toHaveLength(1);
    expect((fake.callsOf('start_job')[0].args.request as StartJob).queue).toBe(true);
    expect(onStarted).toHaveBeenCalledWith('job1');
  });

  it('"Stop it and start this" stops the busy job, then starts queued; a failing stop starts nothing', async () => {
    const fake = viewFake(['/home/anna/Shoot', '/srv/a']).answer('busy_source', { id: 'j0', name: 'Morning card' }).fail('stop_job', 'Job is not running');
    await ready(fake);
    await act(async () => fireEvent.click(startButton()));
    await settle();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Stop it and start this' })));
    await settle();
    expect(fake.callsOf('stop_job').map((call) => call.args)).toEqual([{ jobId: 'j0' }]);
    expect(fake.callsOf('start_job')).toHaveLength(0);
    expect(screen.getByRole('alert').textContent).toBe('Job is not running');

    fake.answer('stop_job', null);
    await act(async () => fireEvent.click(startButton()));
    await settle();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Stop it and start this' })));
    await settle();
    expect((fake.callsOf('start_job')[0].args.request as StartJob).queue).toBe(true);
  });

  it('a refused start shows the back end’s sentence unchanged and keeps every choice', async () => {
    const sentence = 'A backup destination can’t be inside the source.';
    const fake = viewFake(['/home/anna/Shoot', '/srv/a']).fail('start_job', sentence);
    await ready(fake);
    await act(async () => fireEvent.click(startButton()));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(sentence);
    expect(startButton().textContent).toBe('Start job');
    expect(screen.getByTitle('/srv/a')).toBeTruthy();
  });

  it('a drive without room for the scanned source blocks the start by name', async () => {
    const fake = viewFake(['/home/anna/Shoot', '/srv/a']).answer('drive_info', drive(10 * GB));
    await ready(fake);
    expect(status()).toBe('Not enough free space on a');
    expect(startButton()).toHaveProperty('disabled', true);
  });

  it('a source inside a running job’s source is not warmed', async () => {
    const fake = viewFake(['/home/anna/Shoot/Day 1']);
    mount(fake, { busySources: ['/home/anna/shoot/'] });
    await chooseFolder(fake);
    expect(fake.callsOf('warm_source').map((call) => call.args.path)).toEqual([null, null]);
  });
});

describe('the folder plan', () => {
  it('is asked 200 ms after the last keystroke, and an answer to an older query is dropped', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const answers: Deferred<FolderPlan>[] = [];
    const fake = viewFake(['/home/anna/Shoot', '/srv/a']).answer('plan_job_folder', () => {
      answers.push(deferred());
      return answers.at(-1)!.promise;
    });
    mount(fake);
    await chooseFolder(fake);
    await act(async () => vi.advanceTimersByTime(250));
    const before = fake.callsOf('plan_job_folder').length;
    const name = screen.getByLabelText(/^Job name/);
    for (const text of ['S', 'Sm', 'Smi', 'Smit', 'Smith']) {
      fireEvent.change(name, { target: { value: text } });
      await act(async () => vi.advanceTimersByTime(50));
    }
    await act(async () => vi.advanceTimersByTime(200));
    const calls = fake.callsOf('plan_job_folder').slice(before);
    expect(calls.map((call) => (call.args.query as { jobName: string }).jobName)).toEqual(['Smith']);

    fireEvent.change(name, { target: { value: 'Smith Wedding' } });
    await act(async () => vi.advanceTimersByTime(200));
    await act(async () => answers.at(-1)!.resolve({ folder: 'Smith Wedding', cardFolder: null, cardNumber: null }));
    await act(async () => answers.at(-2)!.resolve({ folder: 'Smith', cardFolder: null, cardNumber: null }));
    expect(screen.getByText(/^Job folder/).textContent).toBe('Job folder Smith Wedding · also the name a new gallery starts with');
  });
});

describe('unfinished jobs', () => {
  it('shows a banner per job; "Resume" reopens it, "Discard" asks first and reads the list again', async () => {
    const job = { id: 'j7', createdAt: '2026-03-01T09:30:00Z', sourceLabel: 'EOS_DIGITAL', galleryTitle: '', status: 'stopped' as const, jobNumber: '2411', jobName: 'Smith' };
    const lists = [[job], []];
    const fake = viewFake().answer('unfinished_jobs', () => lists.shift() ?? []).answer('resume_job', null).answer('discard_job', null);
    const onStarted = vi.fn();
    mount(fake, { onStarted });
    await settle();
    const banner = screen.getByRole('region', { name: 'Unfinished job · 2411 Smith' });
    expect(banner.textContent).toContain('EOS_DIGITAL · started');
    await act(async () => fireEvent.click(within(banner).getByRole('button', { name: 'Resume' })));
    await settle();
    expect(onStarted).toHaveBeenCalledWith('j7');
    fireEvent.click(within(banner).getByRole('button', { name: 'Discard' }));
    const dialog = screen.getByRole('dialog', { name: 'Discard this unfinished job?' });
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Discard job' })));
    await settle();
    expect(fake.callsOf('discard_job').map((call) => call.args)).toEqual([{ jobId: 'j7' }]);
    expect(screen.queryByRole('region', { name: /Unfinished job/ })).toBeNull();
  });
});

describe('where the files go', () => {
  it('the hint and the folder preview follow the plan, with split folders as two lines', async () => {
    const fake = viewFake(['/home/anna/Shoot', '/srv/a/']).answer('plan_job_folder', ({ query }: Record<string, unknown>) => {
      const q = query as { jobName: string; cardSubfolders: { name: string } | null };
      return { folder: q.jobName, cardFolder: q.cardSubfolders?.name ?? null, cardNumber: q.cardSubfolders ? 1 : null };
    });
    mount(fake);
    await chooseFolder(fake);
    await addDrive();
    fireEvent.change(screen.getByLabelText(/^Job name/), { target: { value: ' Smith ' } });
    fireEvent.change(screen.getByLabelText(/^Card subfolder/), { target: { value: ' Ceremony ' } });
    await act(async () => new Promise((resolve) => setTimeout(resolve, 250)));
    await settle();
    expect(screen.getByText(/^Job folder/).textContent).toBe('Job folder Smith · also the name a new gallery starts with · this card goes to /Ceremony');
    const lines = () => Array.from(document.querySelectorAll('.folder-preview__line')).map((line) => line.textContent);
    expect(screen.getByText('Folders on the card are kept as they are')).toBeTruthy();
    expect(lines()).toEqual(['/srv/a/Smith/Ceremony/‹path on card›']);
    fireEvent.click(screen.getByRole('switch', { name: /Split RAW and JPEG/ }));
    fireEvent.change(screen.getByLabelText('JPEG folder'), { target: { value: '' } });
    expect(lines()).toEqual(['/srv/a/Smith/Ceremony/RAW/‹path on card›', '/srv/a/Smith/Ceremony/JPEG/‹path on card›']);
    expect((fake.callsOf('plan_job_folder').at(-1)!.args.query as { cardSubfolders: unknown }).cardSubfolders).toEqual({ number: null, name: 'Ceremony' });
  });
});

describe('NewJobView: choosing which files a job takes', () => {
  const at = (text: string) => Date.parse(`${text}Z`) / 1000;
  const SHOOTS = {
    events: [
      { id: 1, start: at('2026-10-28T09:00:00'), end: at('2026-10-28T10:00:00'), files: 3, bytes: 3000, photos: 3, raw: 0, jpeg: 3, videos: 0, undated: 0, thumbs: ['DCIM/A1.JPG', 'DCIM/A2.JPG'], cameras: ['EOS R5'] },
      { id: 2, start: at('2026-10-28T16:00:00'), end: at('2026-10-28T17:00:00'), files: 2, bytes: 2000, photos: 2, raw: 0, jpeg: 2, videos: 0, undated: 0, thumbs: ['DCIM/B1.JPG'], cameras: ['EOS R5'] },
    ],
    cameras: [{ name: 'EOS R5', files: 5 }],
    undated: 0,
    undatedFiles: [],
    gapSecs: 10800,
  };
  const lastFilters = (fake: FakeBackend) => fake.callsOf('scan_source').at(-1)!.args.filters;
  const dialog = () => document.querySelector('dialog[open]') as HTMLElement | null;

  it('with "source_thumb" and "people_settings" unbuilt, thumbnails stay empty boxes and no people row shows', async () => {
    const fake = viewFake(['/home/anna/Shoot']).answer('source_events', SHOOTS).fail('source_thumb', UNBUILT);
    mount(fake);
    await chooseFolder(fake);
    await settle();
    const open = dialog()!;
    expect(within(open).getByRole('heading', { name: '2 events on this card' })).toBeTruthy();
    expect(open.querySelectorAll('.source-thumb')).toHaveLength(3);
    expect(open.querySelectorAll('.source-thumb img')).toHaveLength(0);
    expect(within(open).queryByRole('group', { name: 'Camera body' })).toBeNull();
    expect(within(open).getByRole('group', { name: 'Capture date and time (optional)' })).toBeTruthy();
    expect(fake.callsOf('source_thumb').map((call) => call.args)).toContainEqual({ source: '/home/anna/Shoot', relPath: 'DCIM/B1.JPG' });
    expect(screen.queryByRole('group', { name: 'Photos with or without people' })).toBeNull();
    expect(document.querySelector('.new-job__error')).toBeNull();
  });

  it('shows thumbnails through the local-file address, and the people row once detection is on', async () => {
    const fake = viewFake(['/home/anna/Shoot'])
      .answer('source_events', SHOOTS)
      .answer('source_thumb', (args: Record<string, unknown>) => `/cache/previews/source-thumbs/${String(args.relPath).replace(/\W/g, '')}.jpg`)
      .answer('people_settings', { detection: true, autoScan: true });
    mount(fake);
    await chooseFolder(fake);
    await settle();
    const img = dialog()!.querySelector('.source-thumb img') as HTMLImageElement;
    expect(img.getAttribute('src')).toBe('asset://localhost/cache/previews/source-thumbs/DCIMA1JPG.jpg');
    expect(img.getAttribute('loading')).toBe('lazy');
    expect(img.getAttribute('draggable')).toBe('false');
    fireEvent.click(within(dialog()!).getByRole('button', { name: 'Cancel' }));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'With people' }));
    await settle();
    expect(lastFilters(fake)).toMatchObject({ people: 'with' });
  });

  it('opens the events dialog once by itself; "Use these" narrows the scan and the job; a new break regroups', async () => {
    const fake = viewFake(['/home/anna/Shoot']).answer('source_events', SHOOTS).answer('source_thumb', '/cache/previews/t.jpg');
    mount(fake);
    await chooseFolder(fake);
    await settle();
    expect(dialog()).not.toBeNull();
    fireEvent.click(within(dialog()!).getAllByRole('checkbox')[1]);
    expect(within(dialog()!).getByText('1 of 2 · 3 files · 2.9 KB')).toBeTruthy();
    fireEvent.click(within(dialog()!).getByRole('button', { name: 'Untick all' }));
    expect(within(dialog()!).getByText('Tick at least one event')).toBeTruthy();
    expect(within(dialog()!).getByRole('button', { name: 'Use these' })).toHaveProperty('disabled', true);
    fireEvent.click(within(dialog()!).getAllByRole('checkbox')[0]);
    await act(async () => fireEvent.click(within(dialog()!).getByRole('button', { name: 'Use these' })));
    await settle();
    expect(dialog()).toBeNull();
    const firstOnly = [{ from: SHOOTS.events[0].start, to: SHOOTS.events[0].end }];
    expect(lastFilters(fake)).toEqual({ fileTypes: 'all', events: firstOnly, range: null, cameras: null, people: 'all' });
    expect(screen.getByText(/^1 of 2 events · 3 files/)).toBeTruthy();
    expect(screen.getByText('Skipped')).toBeTruthy();

    // Reopening after Cancel shows the record in force, not the cancelled choices.
    fireEvent.click(screen.getByRole('button', { name: 'Choose' }));
    await settle();
    fireEvent.click(within(dialog()!).getByRole('button', { name: 'Tick all' }));
    fireEvent.click(within(dialog()!).getByRole('button', { name: 'Cancel' }));
    fireEvent.click(screen.getByRole('button', { name: 'Choose' }));
    await settle();
    expect(within(dialog()!).getAllByRole('checkbox').map((box) => (box as HTMLInputElement).checked)).toEqual([true, false]);

    // A new break asks again with that gap, keeps the dialog open and takes every event again.
    fireEvent.click(within(dialog()!).getByRole('button', { name: 'New event after a break of' }), { detail: 1 });
    fireEvent.click(screen.getByRole('option', { name: '12 hours' }));
    await settle();
    expect(fake.callsOf('source_events').at(-1)!.args).toEqual({ path: '/home/anna/Shoot', gapSecs: 43200 });
    expect(lastFilters(fake)).toMatchObject({ events: null, range: null, cameras: null });
    expect(dialog()).not.toBeNull();
    fireEvent.click(within(dialog()!).getByRole('button', { name: 'Cancel' }));
    await settle();

    // Choosing the same source again does not open the dialog by itself a second time.
    fireEvent.click(screen.getByRole('button', { name: 'Remove this source' }));
    await settle();
    fake.answer('plugin:dialog|open', '/home/anna/Shoot');
    await chooseFolder(fake);
    await settle();
    expect(dialog()).toBeNull();
  });

  it('keeps choices per source, forces the effective record, and hides the "Copy" row for a one-kind source', async () => {
    const fake = viewFake(['/home/anna/A', '/srv/backup', '/home/anna/B', '/home/anna/A', '/home/anna/Raw'])
      .answer('people_settings', { detection: true, autoScan: true })
      .answer('scan_source', (args: Record<string, unknown>) =>
        summary(args.path as string, String(args.path).endsWith('Raw') ? { raw: 8, jpeg: 0, pairs: 0 } : {}),
      );
    const view = (settingsOpen: boolean) => (
      <NewJobView backend={fake.api} account={account({ galleries: GALLERIES })} onAccount={() => {}} onStarted={() => {}} busySources={[]} jobsOpen={0} settingsOpen={settingsOpen} />
    );
    const { rerender } = render(view(false));
    await chooseFolder(fake);
    await addDrive();
    fireEvent.click(screen.getByRole('button', { name: 'RAW only' }));
    fireEvent.click(screen.getByRole('button', { name: 'With people' }));
    await settle();
    expect(lastFilters(fake)).toMatchObject({ fileTypes: 'raw', people: 'with' });
    expect(screen.getByText(/^Only RAW photos are copied/)).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Remove this source' }));
    await chooseFolder(fake);
    expect(fake.callsOf('scan_source').at(-1)!.args).toMatchObject({ path: '/home/anna/B', filters: { fileTypes: 'all', people: 'all' } });
    fireEvent.click(screen.getByRole('button', { name: 'Remove this source' }));
    await chooseFolder(fake);
    expect(fake.callsOf('scan_source').at(-1)!.args).toMatchObject({ path: '/home/anna/A', filters: { fileTypes: 'raw', people: 'with' } });

    mode('Upload');
    await settle();
    expect(lastFilters(fake)).toMatchObject({ fileTypes: 'all', people: 'with' });
    mode('Copy + upload');
    await settle();

    // Detection turned off in the settings: "with" is no longer sent, and the row goes.
    fake.answer('people_settings', { detection: false, autoScan: true });
    rerender(view(true));
    rerender(view(false));
    await settle();
    expect(lastFilters(fake)).toMatchObject({ fileTypes: 'raw', people: 'all' });
    expect(screen.queryByRole('group', { name: 'Photos with or without people' })).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Remove this source' }));
    await chooseFolder(fake);
    expect(screen.queryByRole('group', { name: 'Files to copy' })).toBeNull();
    expect(screen.queryByRole('switch', { name: /Split RAW and JPEG/ })).toBeNull();
  });

  it('renames: "Text + sequence" sends the job name; a bad template blocks the start', async () => {
    const fake = viewFake(['/home/anna/Shoot', '/srv/backup']);
    const onStarted = vi.fn();
    mount(fake, { onStarted });
    await chooseFolder(fake);
    await addDrive();
    mode('Copy');
    fireEvent.change(screen.getByLabelText(/^Job name/), { target: { value: 'Smith' } });
    fireEvent.click(screen.getByRole('button', { name: 'Rename files' }), { detail: 1 });
    fireEvent.click(screen.getByRole('option', { name: 'Custom…' }));
    const input = screen.getByRole('textbox', { name: 'Type text between the name parts' });
    for (const name of [/^Job name,/, /^Text “-”/, /^Date YYYYMMDD,/, /^Text “_”/, /^Sequence 0001,/]) {
      fireEvent.keyDown(screen.getByRole('button', { name }), { key: 'Delete' });
    }
    expect(screen.getByRole('alert').textContent).toBe('Add at least one name part.');
    fireEvent.change(input, { target: { value: '-_' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(screen.getByRole('alert').textContent).toBe('Add a name part, not only separators.');
    expect(status()).toBe('Fix the file name template');
    expect(startButton()).toHaveProperty('disabled', true);

    fireEvent.click(screen.getByRole('button', { name: 'Rename files' }), { detail: 1 });
    fireEvent.click(screen.getByRole('option', { name: 'Text + sequence' }));
    expect(screen.getByText('Numbered in shooting order. RAW+JPEG pairs share one number.')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Start at'), { target: { value: '' } });
    await act(async () => fireEvent.click(startButton()));
    await settle();
    const request = fake.callsOf('start_job')[0].args.request as StartJob;
    expect(request.rename).toEqual({ parts: [{ kind: 'name' }, { kind: 'text', value: '_' }, { kind: 'sequence', digits: 4 }], name: 'Smith', start: 0 });
  });
});

describe('publishing options and estimates', () => {
  const MEASURES = ['upload_probe', 'source_speed', 'drive_speed'];
  const line = () => status();
  const total = () => screen.queryByRole('group', { name: 'Total backup' });
  const toPublish = () => screen.getByRole('group', { name: 'Photos to publish' });

  function planAccount(capabilities: string[], plan: { raw?: boolean; video?: boolean }, offline = false): Account {
    const base = account({ galleries: GALLERIES, offline });
    return { ...base, profile: { ...base.profile!, capabilities, plan: { name: 'Free', ...plan } }, plan: { name: 'Free', ...plan } };
  }

  async function chooseGallery() {
    fireEvent.click(screen.getByRole('button', { name: 'Choose a gallery' }));
    fireEvent.click(screen.getByRole('option', { name: /Smith Wedding/ }));
    await settle();
  }

  it('with the three measurements unbuilt, publishing reads offline and copying falls through without a duration', async () => {
    const fake = viewFake(['/home/anna/Shoot', '/srv/a']).answer('drive_info', drive(50 * GB));
    for (const name of MEASURES) fake.fail(name, UNBUILT);
    mount(fake);
    await chooseFolder(fake);
    await addDrive();
    await chooseGallery();
    expect(line()).toBe('Offline · uploads start when connected');
    expect(within(toPublish()).getByText('offline · starts when connected')).toBeTruthy();
    mode('Copy');
    await settle();
    expect(line()).toBe('Ready to copy');
    expect(within(total()!).getByText(/ GB$/)).toBeTruthy();
    expect(total()!.querySelector('.caption')).toBeNull();
    expect(screen.queryByText(/available in this build yet/)).toBeNull();
  });

  it('measured speeds give the copy estimate in "Total backup" and the footer; select-first and upload-only give none', async () => {
    const source = deferred<number>();
    const fake = viewFake(['/home/anna/Shoot', '/srv/a', '/srv/b'])
      .answer('scan_source', (args: Record<string, unknown>) => summary(args.path as string, { bytes: 30e9 }))
      .answer('drive_info', drive(100 * GB))
      .answer('drive_speed', 300)
      .answer('source_speed', () => source.promise);
    mount(fake);
    await chooseFolder(fake);
    mode('Copy');
    await addDrive();
    await addDrive();
    expect(line()).toBe('Measuring speeds…');
    expect(within(total()!).getByText('measuring…')).toBeTruthy();
    await act(async () => source.resolve(90));
    await settle();
    expect(fake.callsOf('source_speed').map((call) => call.args)).toEqual([{ path: '/home/anna/Shoot' }]);
    expect(within(total()!).getByText('≈ 11 min')).toBeTruthy();
    expect(total()!.getAttribute('title')).toMatch(/ × 2 drives$/);
    expect(line()).toBe('Ready in about 11 min');

    fireEvent.click(screen.getByRole('button', { name: 'Select first' }));
    await settle();
    expect(within(total()!).getByText('Selects')).toBeTruthy();
    expect(within(total()!).getByText('after you pick')).toBeTruthy();
    expect(line()).toBe('Ready to copy');
    mode('Upload');
    await settle();
    expect(total()).toBeNull();
  });

  it('a new choice of the same folder measures its speed again; a rescan of the same choice does not', async () => {
    const fake = viewFake(['/home/anna/Shoot', '/home/anna/Shoot']).answer('source_speed', 80);
    mount(fake);
    await chooseFolder(fake);
    expect(fake.callsOf('source_speed')).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Remove this source' }));
    await settle();
    await chooseFolder(fake);
    expect(fake.callsOf('source_speed')).toHaveLength(2);
    fireEvent.click(screen.getByRole('switch', { name: /AI cull/ }));
    await settle();
    expect(fake.callsOf('source_speed')).toHaveLength(2);
  });

  it('probes at once and every 120 s while publishing, again on the system going on- or offline, and not after publishing stops', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    let answer: () => Promise<number> = async () => 20;
    const fake = viewFake(['/home/anna/Shoot']).answer('upload_probe', () => answer());
    mount(fake);
    await settle();
    expect(fake.callsOf('upload_probe')).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(119_000));
    expect(fake.callsOf('upload_probe')).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(1_000));
    expect(fake.callsOf('upload_probe')).toHaveLength(2);

    answer = async () => {
      throw new Error('no network');
    };
    await act(async () => window.dispatchEvent(new Event('offline')));
    await settle();
    expect(fake.callsOf('upload_probe')).toHaveLength(3);
    await chooseFolder(fake);
    await chooseGallery();
    mode('Upload');
    await settle();
    expect(line()).toBe('Offline · uploads start when connected');

    answer = async () => 20;
    await act(async () => window.dispatchEvent(new Event('online')));
    await settle();
    expect(fake.callsOf('upload_probe')).toHaveLength(4);
    // 8 photos − 4 pairs at 2048 px q82 over 20 Mbps: rendering on four workers bounds it.
    expect(line()).toBe('Ready in under a minute');
    expect(within(toPublish()).getByText('under a minute at 20 Mbps')).toBeTruthy();

    mode('Copy');
    await settle();
    await act(async () => vi.advanceTimersByTime(600_000));
    await act(async () => window.dispatchEvent(new Event('offline')));
    expect(fake.callsOf('upload_probe')).toHaveLength(4);
  });

  it('the account’s offline flag reads offline even while the probe answers', async () => {
    const fake = viewFake(['/home/anna/Shoot']).answer('upload_probe', 50);
    mount(fake, { account: planAccount([], {}, true) });
    await chooseFolder(fake);
    await chooseGallery();
    mode('Upload');
    await settle();
    expect(fake.callsOf('upload_probe').length).toBeGreaterThan(0);
    expect(line()).toBe('Offline · uploads start when connected');
  });

  it('delivery size, review and RAW originals go into the request; typed sizes are sent unclamped', async () => {
    const fake = viewFake(['/home/anna/Shoot', '/srv/a']).answer('cull_default', true);
    mount(fake, { account: planAccount(['originals_archive'], { raw: true }) });
    await chooseFolder(fake);
    await addDrive();
    await chooseGallery();
    const edge = screen.getByLabelText('Long edge (px)');
    expect(edge.closest('[inert]')).not.toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    expect(edge.closest('[inert]')).toBeNull();
    fireEvent.change(edge, { target: { value: '5000' } });
    fireEvent.change(screen.getByLabelText('JPEG quality'), { target: { value: '90' } });
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(screen.getByText('5000px · JPEG q90')).toBeTruthy();
    // The switch reads as the mode in force: off while photos publish by themselves, on once they wait.
    const approve = screen.getByRole<HTMLInputElement>('switch', { name: /Approve before upload/ });
    expect(approve.checked).toBe(false);
    expect(screen.getByText('Off: photos publish automatically as they’re ready')).toBeTruthy();
    fireEvent.click(approve);
    expect(screen.getByRole<HTMLInputElement>('switch', { name: /Approve before upload/ }).checked).toBe(true);
    expect(screen.getByText('Nothing publishes until you approve it')).toBeTruthy();

    const originals = screen.getByRole('group', { name: 'Upload RAW originals' });
    expect(within(originals).getByText('RAW originals stay on your drives')).toBeTruthy();
    fireEvent.click(within(originals).getByRole('button', { name: /Upload RAW originals to VuskFolio/ }), { detail: 1 });
    fireEvent.click(screen.getByRole('option', { name: 'Selects + Others' }));
    expect(within(originals).getByText('Privately, after the AI cull sorts the card')).toBeTruthy();
    // Select-first can't take the whole card or the split: the mode narrows to the selects.
    fireEvent.click(screen.getByRole('button', { name: 'Select first' }));
    await settle();
    expect(within(originals).getByText('Only the AI cull’s keepers, privately')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Full copy' }));
    // AI cull off leaves only the full card.
    fireEvent.click(screen.getByRole('switch', { name: /AI cull/ }));
    await settle();
    expect(within(originals).getByText('Every RAW, privately, while the card copies')).toBeTruthy();
    expect(within(originals).getByText('Turn on AI cull for Selects + Others or Selects only.')).toBeTruthy();

    await act(async () => fireEvent.click(startButton()));
    await settle();
    const request = fake.callsOf('start_job')[0].args.request as StartJob;
    expect([request.previewLongEdge, request.previewQuality, request.review, request.originals]).toEqual([5000, 90, true, 'full']);
  });

  it('an account that can’t take RAW originals says why and offers only "Off"', async () => {
    const fake = viewFake(['/home/anna/Shoot', '/srv/a']).answer('cull_default', true);
    mount(fake, { account: planAccount(['originals_archive'], { raw: false }) });
    await chooseFolder(fake);
    const originals = screen.getByRole('group', { name: 'Upload RAW originals' });
    expect(within(originals).getByText('RAW originals need a VuskFolio plan with RAW.')).toBeTruthy();
    fireEvent.click(within(originals).getByRole('button', { name: /Upload RAW originals to VuskFolio/ }), { detail: 1 });
    const disabled = screen.getAllByRole('option').filter((option) => option.getAttribute('aria-disabled') === 'true');
    expect(disabled.map((option) => option.textContent)).toEqual(['Full card', 'Selects + Others', 'Selects only']);
  });

  it.each([
    [
      'RAW held on a plan without RAW, pairs publishing their JPEG',
      { raw: false },
      [],
      { photos: 220, pairs: 4, rawOnly: 120, video: 0, videoPublishable: 0 },
      ['RAW publishing', '120 RAW photos will be backed up but not published. Shots saved as RAW+JPEG publish their JPEG.'],
      '96',
    ],
    [
      'one RAW held without pairs',
      { raw: false },
      [],
      { photos: 5, pairs: 0, rawOnly: 1, video: 0, videoPublishable: 0 },
      ['1 RAW photo will be backed up but not published.'],
      '4',
    ],
    [
      'videos the plan would publish on a paid tier',
      { raw: true, video: false },
      ['video_publish'],
      { video: 2, videoPublishable: 2 },
      ['Video publishing', '2 videos will be backed up but not published.'],
      '4',
    ],
    [
      'videos published, with a proxy',
      { raw: true, video: true },
      ['video_publish'],
      { video: 2, videoPublishable: 1 },
      ['1 video will be backed up, then published to the gallery as the original file. 1 proxy or 360° file is backed up only.'],
      '4',
    ],
    [
      'a service without video',
      { raw: true, video: true },
      [],
      { video: 1, videoPublishable: 1 },
      ['1 video will be backed up. VuskVedeve doesn’t publish video yet.'],
      '4',
    ],
  ])('plan notes: %s', async (_, plan, capabilities, counts, texts, publishCount) => {
    const fake = viewFake(['/home/anna/Shoot'])
      .answer('scan_source', (args: Record<string, unknown>) => summary(args.path as string, counts))
      .answer('open_plan_page', null);
    mount(fake, { account: planAccount(capabilities, plan) });
    await chooseFolder(fake);
    for (const text of texts) expect(screen.getByText(text, { exact: false })).toBeTruthy();
    expect(within(toPublish()).getByText(publishCount)).toBeTruthy();
    const upgrade = screen.queryAllByRole('button', { name: 'Upgrade' });
    if (upgrade.length > 0) {
      await act(async () => fireEvent.click(upgrade[0]));
      expect(fake.callsOf('open_plan_page')).toHaveLength(1);
    }
  });

  it('review on turns the video upsell into the note that approval keeps videos back; a failed upgrade shows in the error line', async () => {
    const fake = viewFake(['/home/anna/Shoot']).fail('open_plan_page', 'Not connected');
    mount(fake, { account: planAccount(['video_publish'], { raw: true, video: false }) });
    await chooseFolder(fake);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Upgrade' })));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Not connected');
    fireEvent.click(screen.getByRole('switch', { name: /Approve before upload/ }));
    expect(screen.queryByRole('group', { name: 'Video publishing' })).toBeNull();
    expect(screen.getByText('2 videos will be backed up. With Approve before upload on, videos aren’t published.')).toBeTruthy();
  });
});

import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { NOT_BUILT } from '../backend/api';
import { FakeBackend } from '../backend/fake';
import type { SearchHit, SearchIndexState, SearchStatus } from '../backend/types';
import { PhotoSearchView } from './PhotoSearchView';
import { indexLine, selectGroups } from './search';
import { deferred } from '../test/deferred';

const READY: SearchStatus = {
  model: { state: 'ready' },
  index: { state: 'idle' },
  folders: [
    { id: 1, path: '/home/ana/Pictures/2025', photos: 1200, indexed: 1180, failed: 3 },
    { id: 2, path: '/media/ana/T7/Weddings', photos: 400, indexed: 400, failed: 0 },
  ],
};
const NOT_INSTALLED: SearchStatus = { model: { state: 'notInstalled', size: 310 * 1024 * 1024 }, index: { state: 'idle' }, folders: [] };

let nextId = 1;
const hit = (over: Partial<SearchHit> = {}): SearchHit => {
  const id = nextId++;
  return {
    id,
    path: `/home/ana/Pictures/IMG_${id}.JPG`,
    name: `IMG_${id}.JPG`,
    score: 0.6,
    thumb: `/cache/search-thumbs/${id}.jpg`,
    thumbVersion: null,
    weak: false,
    jobId: null,
    jobName: null,
    moment: null,
    ...over,
  };
};

async function open(fake: FakeBackend) {
  let closed = 0;
  const view = render(<PhotoSearchView backend={fake.api} onClose={() => (closed += 1)} />);
  await act(async () => {});
  return { view, closed: () => closed };
}

const field = () => screen.getByRole('searchbox', { name: 'Describe the photo' }) as HTMLInputElement;
async function searchFor(text: string) {
  fireEvent.change(field(), { target: { value: text } });
  fireEvent.click(screen.getByRole('button', { name: 'Search' }));
  await act(async () => {});
}
const names = (list: HTMLElement) => within(list).queryAllByRole('listitem').map((item) => item.querySelector('.search-result__name')!.textContent);
const alertText = () => screen.queryByRole('alert')?.textContent ?? null;

describe('the index line', () => {
  const indexing = (left: number, perPhotoMs: number): SearchIndexState => ({ state: 'indexing', done: 1000, total: 1000 + left, perPhotoMs });
  it.each([
    ['120 photos left at 1000 ms', indexing(120, 1000), 'Indexing 1,000 of 1,120 · about 2 min left · runs in the background, vedeve jobs come first'],
    ['80 photos left at 1000 ms', indexing(80, 1000), 'Indexing 1,000 of 1,080 · almost done · runs in the background, vedeve jobs come first'],
    ['exactly 90 s left', indexing(90, 1000), 'Indexing 1,000 of 1,090 · almost done · runs in the background, vedeve jobs come first'],
    ['scanning', { state: 'scanning' }, 'Looking for new, changed and deleted photos…'],
    ['paused', { state: 'paused', done: 10, total: 40 }, 'Paused at 10 of 40 while an vedeve job runs. Indexing continues when it finishes.'],
    ['failed', { state: 'failed', message: 'disk I/O error' }, 'disk I/O error'],
  ] as Array<[string, SearchIndexState, string]>)('%s', (_name, index, text) => {
    expect(indexLine(index)?.text).toBe(text);
  });

  it('idle says nothing; the bar follows done of total and survives a total of 0', () => {
    expect(indexLine({ state: 'idle' })).toBeNull();
    expect(indexLine({ state: 'indexing', done: 1, total: 3, perPhotoMs: 10 })?.percent).toBe(33);
    expect(indexLine({ state: 'indexing', done: 0, total: 0, perPhotoMs: 10 })?.percent).toBe(0);
    expect(indexLine({ state: 'failed', message: 'x' })?.failed).toBe(true);
  });
});

describe('select groups', () => {
  it('group by job in first-occurrence order, titled by the job name or "Cull job"', () => {
    const hits = [
      hit({ jobId: 'b', jobName: 'Berg wedding' }),
      hit({ jobId: 'a', jobName: null }),
      hit({ jobId: 'b', jobName: 'Berg wedding' }),
      hit({ jobId: null }),
      hit({ jobId: null }),
    ];
    expect(selectGroups(hits).map((g) => [g.title, g.hits.map((h) => h.id)])).toStrictEqual([
      ['Berg wedding', [hits[0].id, hits[2].id]],
      ['Cull job', [hits[1].id]],
      ['Cull job', [hits[3].id, hits[4].id]],
    ]);
  });
});

describe('the overlay', () => {
  it('asks the status once, follows "search-status", focuses the field once the model is ready', async () => {
    const fake = new FakeBackend().answer('search_status', NOT_INSTALLED);
    const { closed } = await open(fake);
    expect(fake.callsOf('search_status')).toHaveLength(1);
    expect(screen.getByRole('heading', { name: 'Download the search model' })).toBeTruthy();
    expect(screen.getByText('EmbeddingGemma 2 by Google (Apache 2.0), 310 MB, downloaded once and checked. After that, search works offline.')).toBeTruthy();
    expect(screen.queryByRole('searchbox')).toBeNull();
    expect((screen.getByRole('button', { name: 'Add a folder' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText('Search model not installed')).toBeTruthy();

    act(() => fake.emit('search-status', { ...NOT_INSTALLED, model: { state: 'downloading', done: 50 * 1024 * 1024, total: 200 * 1024 * 1024 } }));
    expect(screen.getByText('50.0 MB of 200 MB')).toBeTruthy();
    expect(screen.getByRole('progressbar', { name: 'Search model download' }).getAttribute('aria-valuenow')).toBe('25');

    act(() => fake.emit('search-status', READY));
    expect(document.activeElement).toBe(field());
    expect(field().placeholder).toBe('e.g. bride and groom dancing, a speech at a podium, rings on a dark table');
    expect(screen.queryByRole('heading', { name: 'Download the search model' })).toBeNull();
    expect(screen.getByText('1,580 photos searchable')).toBeTruthy();
    const folders = screen.getByRole('list', { name: 'Searched folders' });
    expect(within(folders).getAllByRole('listitem').map((row) => row.querySelector('.caption')!.textContent)).toStrictEqual([
      '1,180 of 1,200 photos searchable · 3 couldn’t be read',
      '400 of 400 photos searchable',
    ]);
    expect(within(folders).getByRole('button', { name: 'Stop searching /home/ana/Pictures/2025' }).title).toBe(
      'Stop searching this folder (the photos stay where they are)',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(closed()).toBe(1);
  });

  it('a status answer that arrives after an event is older and is not used', async () => {
    const fake = new FakeBackend();
    const first = deferred<SearchStatus>();
    fake.answer('search_status', () => first.promise);
    await open(fake);
    act(() => fake.emit('search-status', READY));
    first.resolve(NOT_INSTALLED);
    await act(async () => {});
    expect(field()).toBeTruthy();
  });

  it('the unbuilt answer shows unchanged as the alert, with no text of the view\'s own', async () => {
    await open(new FakeBackend().fail('search_status', NOT_BUILT));
    expect(alertText()).toBe(NOT_BUILT);
    expect(document.body.textContent).not.toMatch(/isn.t available(?! in this build yet\.)/);
    expect(document.body.textContent!.split('available').length).toBe(2);
  });

  it('with no searchable photo the placeholder is the short one and there is no reindex link', async () => {
    await open(new FakeBackend().answer('search_status', { ...READY, folders: [] }));
    expect(field().placeholder).toBe('e.g. rings on a dark table, a first dance');
    expect(screen.queryByRole('button', { name: /Check for new photos/ })).toBeNull();
    expect(screen.getByText('0 photos searchable')).toBeTruthy();
  });
});

describe('searching', () => {
  const ready = () => new FakeBackend().answer('search_status', READY);

  it('sends both searches at once with the query as typed; Search waits for words', async () => {
    const fake = ready();
    const photos = deferred<SearchHit[]>();
    fake.answer('search_photos', () => photos.promise).answer('search_selects', []);
    await open(fake);
    const button = screen.getByRole('button', { name: 'Search' }) as HTMLButtonElement;
    fireEvent.change(field(), { target: { value: '   ' } });
    expect(button.disabled).toBe(true);
    await searchFor('  rings on a table ');
    expect(fake.callsOf('search_photos').map((c) => c.args)).toStrictEqual([{ query: '  rings on a table ' }]);
    expect(fake.callsOf('search_selects').map((c) => c.args)).toStrictEqual([{ query: '  rings on a table ' }]);
    expect(screen.getByRole('button', { name: 'Search' }).getAttribute('aria-busy')).toBe('true');
    photos.resolve([]);
    await act(async () => {});
    expect(screen.getByText('No photos found. Try other words, or add the folder that holds them.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Search' }).getAttribute('aria-busy')).toBeNull();
  });

  it.each([
    ['only weak hits: the caption and every hit', [hit({ weak: true }), hit({ weak: true })], true, [0, 1]],
    ['one strong hit: the strong ones only', [hit({ weak: true }), hit(), hit({ weak: true })], false, [1]],
  ])('%s', async (_name, hits, caption, shown) => {
    const fake = ready().answer('search_photos', hits).answer('search_selects', []);
    await open(fake);
    await searchFor('dance');
    expect(screen.queryByText('No close matches in your folders. These are the closest photos:') !== null).toBe(caption);
    expect(names(screen.getByRole('list', { name: 'Photos found' }))).toStrictEqual(shown.map((i) => hits[i].name));
  });

  it('selects are grouped per job, from the strong ones when there are any, and shown with the photo answer', async () => {
    const selects = [
      hit({ jobId: 'j2', jobName: 'Berg wedding', weak: false, moment: 'first-dance' }),
      hit({ jobId: 'j1', jobName: 'Jansen portraits' }),
      hit({ jobId: 'j2', jobName: 'Berg wedding', weak: true }),
      hit({ jobId: 'j2', jobName: 'Berg wedding' }),
    ];
    const fake = ready().answer('search_photos', []).answer('search_selects', selects);
    await open(fake);
    await searchFor('dance');
    expect(screen.queryByRole('list', { name: 'Photos found' })).toBeNull();
    expect(screen.queryByText(/No photos found/)).toBeNull();
    const groups = screen.getAllByRole('region', { name: /^Selects in / });
    expect(groups.map((g) => g.getAttribute('aria-label'))).toStrictEqual(['Selects in Berg wedding', 'Selects in Jansen portraits']);
    expect(names(within(groups[0]).getByRole('list'))).toStrictEqual([selects[0].name, selects[3].name]);
    expect(within(groups[0]).getByText('first-dance')).toBeTruthy();
    expect(within(groups[0]).getByRole('heading').textContent).toBe('Berg wedding Selects');
  });

  it('thumbnails through the preview address with their version; "No preview" without one', async () => {
    const hits = [hit({ thumbVersion: '17' }), hit({ thumb: null })];
    await open(ready().answer('search_photos', hits).answer('search_selects', []));
    await searchFor('rings');
    const [first, second] = within(screen.getByRole('list', { name: 'Photos found' })).getAllByRole('listitem');
    const img = within(first).getByRole('img') as HTMLImageElement;
    expect(img.getAttribute('src')).toBe(`asset://localhost${hits[0].thumb}?v=17`);
    expect(img.alt).toBe(hits[0].name);
    expect(img.getAttribute('loading')).toBe('lazy');
    expect(within(first).getByRole('button', { name: `Open ${hits[0].name}` }).title).toBe(`Open ${hits[0].name}`);
    expect(within(first).getByText(hits[0].name).title).toBe(hits[0].path);
    expect(within(second).getByText('No preview')).toBeTruthy();
  });

  it('an older search\'s answer and failure are dropped', async () => {
    const fake = ready();
    const old = deferred<SearchHit[]>();
    const oldFail = deferred<SearchHit[]>();
    const answers = [old.promise, oldFail.promise, Promise.resolve([hit({ name: 'NEW.JPG' })])];
    fake.answer('search_photos', () => answers.shift()).answer('search_selects', []);
    await open(fake);
    // The Search button waits while a search runs; clearing lets a new one start.
    await searchFor('first');
    fireEvent.click(screen.getByRole('button', { name: 'Clear search' }));
    await searchFor('second');
    fireEvent.click(screen.getByRole('button', { name: 'Clear search' }));
    await searchFor('third');
    expect(names(screen.getByRole('list', { name: 'Photos found' }))).toStrictEqual(['NEW.JPG']);
    old.resolve([hit({ name: 'OLD.JPG' })]);
    oldFail.reject('Search crashed: boom');
    await act(async () => {});
    expect(names(screen.getByRole('list', { name: 'Photos found' }))).toStrictEqual(['NEW.JPG']);
    expect(alertText()).toBeNull();
  });

  it('a failed search shows its text and keeps the last results; Clear empties query and results', async () => {
    const fake = ready().answer('search_photos', [hit({ name: 'KEEP.JPG' })]).answer('search_selects', []);
    await open(fake);
    await searchFor('rings');
    fake.fail('search_selects', 'Selects search crashed: no table');
    await searchFor('rings again');
    expect(alertText()).toBe('Selects search crashed: no table');
    expect(names(screen.getByRole('list', { name: 'Photos found' }))).toStrictEqual(['KEEP.JPG']);
    fireEvent.click(screen.getByRole('button', { name: 'Clear search' }));
    expect(field().value).toBe('');
    expect(screen.queryByRole('list', { name: 'Photos found' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Clear search' })).toBeNull();
  });

  it('"Open", the thumbnail and "Show in folder" send the hit\'s id; a failure is the alert', async () => {
    const target = hit({ id: -7, jobId: 'j', jobName: 'Cull' });
    const fake = ready().answer('search_photos', []).answer('search_selects', [target]).answer('search_open', null);
    fake.fail('search_reveal', 'Couldn’t show the photo in its folder: gone');
    await open(fake);
    await searchFor('rings');
    fireEvent.click(screen.getByRole('button', { name: 'Open' }));
    fireEvent.click(screen.getByRole('button', { name: `Open ${target.name}` }));
    fireEvent.click(screen.getByRole('button', { name: 'Show in folder' }));
    await act(async () => {});
    expect(fake.callsOf('search_open').map((c) => c.args)).toStrictEqual([{ id: -7 }, { id: -7 }]);
    expect(fake.callsOf('search_reveal').map((c) => c.args)).toStrictEqual([{ id: -7 }]);
    expect(alertText()).toBe('Couldn’t show the photo in its folder: gone');
  });
});

describe('folders and the model', () => {
  it('adds a picked folder, and a cancelled picker changes nothing and shows no error', async () => {
    const added: SearchStatus = { ...READY, folders: [...READY.folders, { id: 3, path: '/srv/photos', photos: 0, indexed: 0, failed: 0 }] };
    const fake = new FakeBackend().answer('search_status', READY).answer('plugin:dialog|open', null).answer('search_add_folder', added);
    await open(fake);
    fireEvent.click(screen.getByRole('button', { name: 'Add a folder' }));
    await act(async () => {});
    expect(fake.callsOf('plugin:dialog|open')[0].args).toStrictEqual({ options: { directory: true, multiple: false, title: 'Choose a folder of photos to search' } });
    expect(fake.callsOf('search_add_folder')).toHaveLength(0);
    expect(alertText()).toBeNull();
    expect(within(screen.getByRole('list', { name: 'Searched folders' })).getAllByRole('listitem')).toHaveLength(2);

    fake.answer('plugin:dialog|open', '/srv/photos');
    fireEvent.click(screen.getByRole('button', { name: 'Add a folder' }));
    await act(async () => {});
    expect(fake.callsOf('search_add_folder')[0].args).toStrictEqual({ path: '/srv/photos' });
    expect(within(screen.getByRole('list', { name: 'Searched folders' })).getAllByRole('listitem')).toHaveLength(3);

    fake.fail('search_add_folder', '/srv/photos/a is already searched as part of /srv/photos');
    fake.answer('plugin:dialog|open', '/srv/photos/a');
    fireEvent.click(screen.getByRole('button', { name: 'Add a folder' }));
    await act(async () => {});
    expect(alertText()).toBe('/srv/photos/a is already searched as part of /srv/photos');
  });

  it('removes a folder by id and shows the answer', async () => {
    const fake = new FakeBackend().answer('search_status', READY).answer('search_remove_folder', { ...READY, folders: [READY.folders[1]] });
    await open(fake);
    fireEvent.click(screen.getByRole('button', { name: 'Stop searching /home/ana/Pictures/2025' }));
    await act(async () => {});
    expect(fake.callsOf('search_remove_folder')[0].args).toStrictEqual({ id: 1 });
    expect(screen.queryByRole('button', { name: 'Stop searching /home/ana/Pictures/2025' })).toBeNull();
  });

  it('the head link: "Stop indexing" while busy, else "Check for new photos"', async () => {
    const fake = new FakeBackend().answer('search_status', READY).answer('search_reindex', null).answer('search_cancel', null);
    await open(fake);
    fireEvent.click(screen.getByRole('button', { name: 'Check for new photos' }));
    act(() => fake.emit('search-status', { ...READY, index: { state: 'paused', done: 3, total: 9 } }));
    expect(screen.queryByRole('button', { name: 'Check for new photos' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Stop indexing' }));
    await act(async () => {});
    expect(fake.callsOf('search_reindex')).toHaveLength(1);
    expect(fake.callsOf('search_cancel')).toHaveLength(1);
    act(() => fake.emit('search-status', { ...READY, index: { state: 'indexing', done: 30, total: 120, perPhotoMs: 1000 } }));
    expect(screen.getByText('Indexing 30 of 120 · almost done · runs in the background, vedeve jobs come first')).toBeTruthy();
    expect(screen.getByRole('progressbar', { name: 'Indexing' }).getAttribute('aria-valuenow')).toBe('25');
  });

  it('a failed download offers "Try again" and its failure is the alert; "Cancel" of a download shows no failure', async () => {
    const fake = new FakeBackend().answer('search_status', { ...NOT_INSTALLED, model: { state: 'failed', message: 'The model download failed (HTTP 503)' } });
    fake.fail('search_download_model', 'Couldn’t reach the model source: refused');
    await open(fake);
    expect(screen.getByText('The model download failed (HTTP 503)')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await act(async () => {});
    expect(alertText()).toBe('Couldn’t reach the model source: refused');

    const download = deferred<null>();
    fake.answer('search_download_model', () => download.promise).answer('search_cancel', null);
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await act(async () => {});
    expect(alertText()).toBeNull();
    act(() => fake.emit('search-status', { ...NOT_INSTALLED, model: { state: 'downloading', done: 1, total: 4 } }));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await act(async () => {});
    expect(fake.callsOf('search_cancel')).toHaveLength(1);
    download.reject('The download was cancelled');
    act(() => fake.emit('search-status', NOT_INSTALLED));
    await act(async () => {});
    expect(alertText()).toBeNull();
    expect(screen.getByRole('button', { name: 'Download' })).toBeTruthy();
  });

  it('names, paths and messages are shown as text only', async () => {
    const markup = '<img src=x onerror="window.__pwned=1">';
    await open(new FakeBackend().answer('search_status', { ...READY, index: { state: 'failed', message: markup }, folders: [{ id: 9, path: markup, photos: 1, indexed: 1, failed: 0 }] }));
    expect(screen.getByText(markup, { selector: 'p' })).toBeTruthy();
    expect(document.querySelectorAll('img')).toHaveLength(0);
  });
});

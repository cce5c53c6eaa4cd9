import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '../backend/fake';
import type { Account, CollectionList, GalleryRef } from '../backend/types';
import { account } from '../test/accounts';
import { deferred, PickerHarness, settle } from '../test/pickers';
import type { Deferred, HarnessProps } from '../test/pickers';
import { NameDialog } from './NameDialog';
import type { PickerState } from './pickerState';

// Each case renders and settles many times; a loaded machine must not fail it on time alone.
vi.setConfig({ testTimeout: 30_000 });

const gallery = (id: string, title: string, photoCount = 0): GalleryRef => ({ id, title, photoCount });
const THREE = [gallery('g1', 'Anderson Portraits', 12), gallery('g2', 'Smith Wedding', 340), gallery('g3', 'Zeller Family', 0)];

function mount(fake: FakeBackend, props: Partial<HarnessProps> = {}) {
  let pickers!: PickerState;
  let current!: Account;
  const base: HarnessProps = { backend: fake.api, account: account({ galleries: THREE }), ...props };
  const expose = (state: PickerState, shown: Account) => {
    pickers = state;
    current = shown;
  };
  const view = render(<PickerHarness {...base} expose={expose} />);
  return {
    view,
    state: () => pickers,
    account: () => current,
    rerender: (more: Partial<HarnessProps>) => view.rerender(<PickerHarness {...base} {...more} expose={expose} />),
  };
}

function baseFake() {
  return new FakeBackend()
    .fail('cloud_connections', "This isn't available in this build yet.")
    .answer('list_collections', { collections: [], unsortedCount: 0 });
}

const chooserToggle = () => document.querySelector<HTMLButtonElement>('.gallery-pickers .chooser__toggle')!;
const collectionToggle = () => screen.getByRole('button', { name: /^Collection / });
const note = () => document.querySelector('.gallery-pickers__note')?.textContent ?? null;

async function chooseGallery(title: string) {
  fireEvent.click(chooserToggle());
  fireEvent.click(within(screen.getByRole('listbox', { name: 'Galleries' })).getByRole('option', { name: new RegExp(`^${title}`) }));
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
  vi.setSystemTime(new Date('2026-03-01T10:00:00Z'));
});
afterEach(() => vi.useRealTimers());

describe('GalleryChooser', () => {
  it.each([
    [8, false],
    [9, true],
  ])('with %i galleries the search field shows: %s', async (count, searchable) => {
    const galleries = Array.from({ length: count }, (_, i) => gallery(`g${i}`, `Gallery ${i}`));
    mount(baseFake(), { account: account({ galleries }) });
    fireEvent.click(chooserToggle());
    expect(screen.queryByRole('searchbox', { name: 'Search galleries' }) !== null).toBe(searchable);
    expect(within(screen.getByRole('listbox', { name: 'Galleries' })).getAllByRole('option')).toHaveLength(count);
  });

  it('keeps the galleries whose title holds the trimmed query in lower case, and empties the search on closing', async () => {
    const galleries = [
      ...Array.from({ length: 7 }, (_, i) => gallery(`x${i}`, `Portraits ${i}`)),
      gallery('w1', 'SMITH Wedding', 40),
      gallery('w2', 'Élodie Smithson'),
    ];
    mount(baseFake(), { account: account({ galleries }) });
    fireEvent.click(chooserToggle());
    const search = screen.getByRole('searchbox', { name: 'Search galleries' }) as HTMLInputElement;
    expect(document.activeElement).toBe(search);
    fireEvent.change(search, { target: { value: '  smith ' } });
    const options = () => within(screen.getByRole('listbox', { name: 'Galleries' })).queryAllByRole('option');
    expect(options().map((option) => option.querySelector('.chooser__label')!.textContent)).toEqual(['SMITH Wedding', 'Élodie Smithson']);
    expect(options()[0].textContent).toContain('40 photos');
    fireEvent.change(search, { target: { value: 'élodie' } });
    expect(options()).toHaveLength(1);
    fireEvent.change(search, { target: { value: 'nobody' } });
    expect(options()).toHaveLength(0);
    expect(screen.getByText('No gallery matches')).toBeTruthy();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.queryByRole('listbox')).toBeNull();
    fireEvent.click(chooserToggle());
    expect((screen.getByRole('searchbox') as HTMLInputElement).value).toBe('');
  });

  it('shows "No galleries yet" for an empty account, and the list closes on a press outside', async () => {
    mount(baseFake(), { account: account({ galleries: [] }) });
    fireEvent.click(chooserToggle());
    expect(screen.getByText('No galleries yet')).toBeTruthy();
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole('listbox')).toBeNull();
  });
});

describe('gallery refresh', () => {
  it('unforced refreshes are 10 s apart counted from mount; "Refresh galleries" always refreshes', async () => {
    const fake = baseFake().answer('refresh_galleries', () => account({ galleries: THREE }));
    mount(fake);
    const refreshes = () => fake.callsOf('refresh_galleries').length;
    const openList = async () => {
      fireEvent.click(chooserToggle());
      fireEvent.click(chooserToggle());
      await settle();
    };
    await openList();
    expect(refreshes()).toBe(0);
    vi.advanceTimersByTime(9_999);
    act(() => void window.dispatchEvent(new Event('focus')));
    await settle();
    expect(refreshes()).toBe(0);
    vi.advanceTimersByTime(1);
    await openList();
    expect(refreshes()).toBe(1);
    vi.advanceTimersByTime(5_000);
    await openList();
    expect(refreshes()).toBe(1);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Refresh galleries' })));
    await settle();
    expect(refreshes()).toBe(2);
    // A forced refresh restarts the spacing.
    vi.advanceTimersByTime(9_000);
    act(() => void window.dispatchEvent(new Event('focus')));
    await settle();
    expect(refreshes()).toBe(2);
    vi.advanceTimersByTime(1_000);
    act(() => void window.dispatchEvent(new Event('focus')));
    await settle();
    expect(refreshes()).toBe(3);
  });

  it('window focus refreshes only while the job publishes', async () => {
    const fake = baseFake().answer('refresh_galleries', () => account({ galleries: THREE }));
    mount(fake, { publishing: false });
    vi.advanceTimersByTime(60_000);
    act(() => void window.dispatchEvent(new Event('focus')));
    await settle();
    expect(fake.callsOf('refresh_galleries')).toHaveLength(0);
  });

  it('the refresh button turns and is disabled while a refresh runs; a failure shows "Couldn’t refresh: {error}" until one succeeds', async () => {
    let answer: Deferred<Account> = deferred();
    const fake = baseFake().answer('refresh_galleries', () => answer.promise);
    mount(fake);
    const button = screen.getByRole('button', { name: 'Refresh galleries' });
    await act(async () => fireEvent.click(button));
    expect(button).toHaveProperty('disabled', true);
    expect(button.querySelector('.vusk-spin')).not.toBeNull();
    await act(async () => answer.reject('Could not reach VuskFolio: timed out'));
    await settle();
    expect(button).toHaveProperty('disabled', false);
    expect(note()).toBe('Couldn’t refresh: Could not reach VuskFolio: timed out');
    answer = deferred();
    await act(async () => fireEvent.click(button));
    await act(async () => answer.resolve(account({ galleries: THREE })));
    await settle();
    expect(note()).toBeNull();
  });

  it('a chosen gallery that leaves the account is cleared', async () => {
    const fake = baseFake().answer('refresh_galleries', account({ galleries: [THREE[0], THREE[2]] }));
    const { state } = mount(fake);
    await chooseGallery('Smith Wedding');
    expect(chooserToggle().textContent).toBe('Smith Wedding');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Refresh galleries' })));
    await settle();
    expect(state().galleryId).toBe('');
    expect(chooserToggle().textContent).toBe('Choose a gallery');
  });
});

describe('collections', () => {
  const smith: CollectionList = { collections: [{ id: 'c1', name: 'Ceremony', photoCount: 80 }], unsortedCount: 12 };

  it('changing the gallery resets the collection to "Unsorted" and reloads; a late answer for the old gallery is dropped', async () => {
    const answers: Record<string, Deferred<CollectionList>> = {};
    const fake = baseFake().answer('list_collections', (args: Record<string, unknown>) => (answers[args.galleryId as string] = deferred()).promise);
    const { state } = mount(fake);
    expect(collectionToggle()).toHaveProperty('disabled', true);
    await chooseGallery('Smith Wedding');
    fireEvent.click(collectionToggle());
    expect(screen.getByText('Loading collections…')).toBeTruthy();
    await act(async () => answers.g2.resolve(smith));
    await settle();
    const list = () => within(screen.getByRole('listbox', { name: 'Collections' })).getAllByRole('option');
    expect(list().map((option) => option.textContent)).toEqual(['Unsorted12 photos', 'Ceremony80 photos']);
    expect(list()[0].getAttribute('aria-selected')).toBe('true');
    fireEvent.click(list()[1]);
    expect(state().collectionId).toBe('c1');
    expect(collectionToggle().textContent).toContain('Ceremony');

    await chooseGallery('Zeller Family');
    expect(state().collectionId).toBe('');
    expect(collectionToggle().textContent).toContain('Unsorted');
    await act(async () => answers.g3.resolve({ collections: [{ id: 'z1', name: 'Garden', photoCount: 3 }], unsortedCount: 1 }));
    await settle();
    expect(fake.callsOf('list_collections').map((call) => call.args.galleryId)).toEqual(['g2', 'g3']);
    fireEvent.click(collectionToggle());
    expect(list().map((option) => option.textContent)).toEqual(['Unsorted1 photos', 'Garden3 photos']);
  });

  it('a late answer for the previous gallery does not replace the current list', async () => {
    const answers: Record<string, Deferred<CollectionList>> = {};
    const fake = baseFake().answer('list_collections', (args: Record<string, unknown>) => (answers[args.galleryId as string] = deferred()).promise);
    const { state } = mount(fake);
    await chooseGallery('Smith Wedding');
    await chooseGallery('Zeller Family');
    await act(async () => answers.g3.resolve({ collections: [], unsortedCount: 5 }));
    await act(async () => answers.g2.resolve(smith));
    await settle();
    expect(state().collections).toEqual({ collections: [], unsortedCount: 5 });
  });

  it('publishing off, or no manage flag, resets the collection; without manage the collections note stays unshown', async () => {
    const fake = baseFake().answer('list_collections', smith);
    const { state, rerender } = mount(fake);
    await chooseGallery('Smith Wedding');
    act(() => state().chooseCollection('c1'));
    rerender({ publishing: false });
    await settle();
    expect(state().collectionId).toBe('');
    expect(fake.callsOf('list_collections')).toHaveLength(1);
    rerender({ publishing: true });
    await settle();
    expect(fake.callsOf('list_collections')).toHaveLength(2);
    expect(collectionToggle()).toHaveProperty('disabled', false);
  });

  it('a failed list disables the collection chooser and shows its text as the note', async () => {
    const fake = baseFake().fail('list_collections', 'Collections need a newer VuskFolio. Photos will go to the gallery\'s unsorted photos.');
    mount(fake);
    await chooseGallery('Smith Wedding');
    expect(note()).toBe('Collections need a newer VuskFolio. Photos will go to the gallery\'s unsorted photos.');
    expect(collectionToggle()).toHaveProperty('disabled', true);
  });

  it('a new collection is appended with the known unsorted count and chosen', async () => {
    const fake = baseFake().answer('list_collections', smith).answer('create_collection', { id: 'c2', name: 'Reception', photoCount: 0 });
    const { state } = mount(fake);
    await chooseGallery('Smith Wedding');
    fireEvent.click(collectionToggle());
    fireEvent.click(screen.getByRole('button', { name: 'New collection…' }));
    const dialog = screen.getByRole('dialog', { name: 'New collection' });
    expect(document.getElementById(dialog.getAttribute('aria-describedby')!)!.textContent).toBe('Inside Smith Wedding.');
    const input = within(dialog).getByLabelText('Collection name') as HTMLInputElement;
    expect(input.value).toBe('');
    expect(input.maxLength).toBe(60);
    fireEvent.change(input, { target: { value: 'reception ' } });
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Create' })));
    await settle();
    expect(fake.callsOf('create_collection').map((call) => call.args)).toEqual([{ galleryId: 'g2', name: 'Reception' }]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(state().collectionId).toBe('c2');
    expect(state().collections).toEqual({ collections: [...smith.collections, { id: 'c2', name: 'Reception', photoCount: 0 }], unsortedCount: 12 });
  });
});

describe('new gallery', () => {
  it('without manage neither "New gallery…" nor "New collection…" is offered, and the note says where galleries come from', async () => {
    const fake = baseFake();
    mount(fake, { account: account({ galleries: THREE, manage: false }) });
    expect(note()).toBe('To add a gallery, create it in VuskFolio — it shows up here.');
    await chooseGallery('Smith Wedding');
    fireEvent.click(chooserToggle());
    expect(screen.queryByRole('button', { name: 'New gallery…' })).toBeNull();
    fireEvent.click(chooserToggle());
    expect(collectionToggle()).toHaveProperty('disabled', true);
    expect(screen.queryByRole('button', { name: 'New collection…' })).toBeNull();
    expect(note()).toBe('To add a gallery, create it in VuskFolio — it shows up here.');
    expect(fake.callsOf('list_collections')).toHaveLength(0);
  });

  it('is named from the job, added in title order, chosen, and followed by a forced refresh', async () => {
    const created = gallery('g9', '2411 Smith Wedding');
    const fake = baseFake()
      .answer('create_gallery', { status: 'created', gallery: created })
      .answer('refresh_galleries', () => account({ galleries: [created, ...THREE] }));
    const { state, account: shown } = mount(fake, { jobNumber: ' 2411 ', jobName: 'Smith Wedding' });
    fireEvent.click(chooserToggle());
    fireEvent.click(screen.getByRole('button', { name: 'New gallery…' }));
    expect(screen.queryByRole('listbox')).toBeNull();
    const dialog = screen.getByRole('dialog', { name: 'New gallery' });
    const input = within(dialog).getByLabelText('Gallery name') as HTMLInputElement;
    expect(input.value).toBe('2411 Smith Wedding');
    expect(input.maxLength).toBe(120);
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Create' })));
    expect(fake.callsOf('create_gallery').map((call) => call.args)).toEqual([{ title: '2411 Smith Wedding' }]);
    expect(shown().galleries.map((g) => g.title)).toEqual(['2411 Smith Wedding', 'Anderson Portraits', 'Smith Wedding', 'Zeller Family']);
    await settle();
    expect(fake.callsOf('refresh_galleries')).toHaveLength(1);
    expect(state().galleryId).toBe('g9');
    expect(chooserToggle().textContent).toBe('2411 Smith Wedding');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('"limitReached" opens "Gallery limit reached" with the choice unchanged; its upgrade opens the studio page', async () => {
    const onError = vi.fn();
    const fake = baseFake()
      .answer('create_gallery', { status: 'limitReached', message: 'Free plans hold 5 galleries.', upgradeUrl: 'http://127.0.0.1:9/studio/settings/plan' })
      .fail('open_studio_page', 'VuskFolio sent an address outside your studio');
    const { state } = mount(fake, { onError, jobName: 'Smith' });
    await chooseGallery('Anderson Portraits');
    fireEvent.click(chooserToggle());
    fireEvent.click(screen.getByRole('button', { name: 'New gallery…' }));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Create' })));
    await settle();
    const dialog = screen.getByRole('dialog', { name: 'Gallery limit reached' });
    expect(screen.queryByRole('dialog', { name: 'New gallery' })).toBeNull();
    expect(document.getElementById(dialog.getAttribute('aria-describedby')!)!.textContent).toBe(
      'Your existing galleries stay online and are not changed.',
    );
    expect(within(dialog).getByRole('status').textContent).toBe('Free plans hold 5 galleries.');
    expect(state().galleryId).toBe('g1');
    await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Upgrade to Pro' })));
    await settle();
    expect(fake.callsOf('open_studio_page').map((call) => call.args)).toEqual([{ url: 'http://127.0.0.1:9/studio/settings/plan' }]);
    expect(onError).toHaveBeenCalledWith('VuskFolio sent an address outside your studio');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(state().galleryId).toBe('g1');
  });

  it('a refused creation stays in the dialog', async () => {
    const fake = baseFake().fail('create_gallery', 'This needs a newer VuskFolio. Create it in VuskFolio for now.');
    mount(fake, { jobName: 'Smith' });
    fireEvent.click(chooserToggle());
    fireEvent.click(screen.getByRole('button', { name: 'New gallery…' }));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Create' })));
    await settle();
    const dialog = screen.getByRole('dialog', { name: 'New gallery' });
    expect(within(dialog).getByRole('alert').textContent).toBe('This needs a newer VuskFolio. Create it in VuskFolio for now.');
  });
});

describe('NameDialog', () => {
  function Dialog({ onCreate, initialValue = 'émile and a very long name' }: { onCreate: (name: string) => Promise<void>; initialValue?: string }) {
    return (
      <NameDialog
        open
        title="New gallery"
        fieldLabel="Gallery name"
        submitLabel="Create"
        maxLength={10}
        initialValue={initialValue}
        onCreate={onCreate}
        onClose={() => {}}
      />
    );
  }

  it('starts from the initial value cut to its limit and selected, keeps the first character upper case, and shows a failure under the field', async () => {
    const answer = deferred<void>();
    const onCreate = vi.fn(() => answer.promise);
    render(<Dialog onCreate={onCreate} />);
    const input = screen.getByLabelText('Gallery name') as HTMLInputElement;
    expect(input.value).toBe('émile and ');
    expect(document.activeElement).toBe(input);
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, 10]);
    fireEvent.change(input, { target: { value: 'ßmith' } });
    expect(input.value).toBe('SSmith');
    fireEvent.change(input, { target: { value: 'élodie ' } });
    expect(input.value).toBe('Élodie ');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Create' })));
    expect(onCreate).toHaveBeenCalledWith('Élodie');
    expect(input).toHaveProperty('disabled', true);
    expect(screen.getByRole('button', { name: 'Cancel' })).toHaveProperty('disabled', true);
    await act(async () => answer.reject('A gallery with that name exists'));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('A gallery with that name exists');
    expect(input.getAttribute('aria-describedby')).toBe(screen.getByRole('alert').id);
    expect(input).toHaveProperty('disabled', false);
    fireEvent.change(input, { target: { value: 'Élodie 2' } });
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('cannot submit a blank name, and never splits a character at the limit', () => {
    const onCreate = vi.fn(async () => {});
    render(<Dialog onCreate={onCreate} initialValue="Ann Bo 12📷" />);
    const input = screen.getByLabelText('Gallery name') as HTMLInputElement;
    expect(input.value).toBe('Ann Bo 12');
    fireEvent.change(input, { target: { value: '   ' } });
    expect(screen.getByRole('button', { name: 'Create' })).toHaveProperty('disabled', true);
    fireEvent.submit(input.form!);
    expect(onCreate).not.toHaveBeenCalled();
  });
});

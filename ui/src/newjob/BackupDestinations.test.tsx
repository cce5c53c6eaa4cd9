import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '../backend/fake';
import type { DriveInfo } from '../backend/types';
import { account } from '../test/accounts';
import { deferred, PickerHarness, settle } from '../test/pickers';
import type { Deferred, HarnessProps } from '../test/pickers';
import type { PickerState } from './pickerState';

// Each case renders and settles many times; a loaded machine must not fail it on time alone.
vi.setConfig({ testTimeout: 30_000 });

const UNBUILT = "This isn't available in this build yet.";
const GB = 1024 ** 3;

function drive(free: number, total: number, overrides: Partial<DriveInfo> = {}): DriveInfo {
  return { free, total, label: null, kind: 'local', volume: null, ejectable: false, ...overrides };
}

/** A fake whose folder picker answers the given folders in turn and records the titles it showed. */
function backendPicking(...folders: (string | null)[]) {
  const fake = new FakeBackend();
  const titles: string[] = [];
  fake.answer('plugin:dialog|open', (args: Record<string, unknown>) => {
    titles.push((args.options as { title: string }).title);
    return folders.shift() ?? null;
  });
  fake.fail('cloud_connections', UNBUILT);
  return { fake, titles };
}

function mount(fake: FakeBackend, props: Partial<HarnessProps> = {}) {
  let pickers!: PickerState;
  const base = { backend: fake.api, account: account(), publishing: false, ...props };
  const view = render(<PickerHarness {...base} expose={(state) => (pickers = state)} />);
  return {
    view,
    state: () => pickers,
    rerender: (more: Partial<HarnessProps>) =>
      view.rerender(<PickerHarness {...base} {...more} expose={(state) => (pickers = state)} />),
  };
}

const cards = () => Array.from(document.querySelectorAll<HTMLElement>('.destination-card:not(.destination-card--cloud)'));
const cardOf = (path: string) => cards().find((card) => within(card).queryByTitle(path))!;

async function add(state: () => PickerState) {
  await act(async () => {
    await state().addLocal();
  });
}

describe('local destination cards', () => {
  it('with the drive and speed commands unbuilt, a card reads "Checking space…" and "Speed unknown" and the menu offers no cloud folder', async () => {
    const { fake } = backendPicking('/media/anna/T7/Backups');
    fake.fail('drive_info', UNBUILT).fail('drive_speed', UNBUILT);
    const { state } = mount(fake, { scannedBytes: 12 * GB });
    act(() => state().setCloud([{ provider: 'dropbox', folderId: '', label: '' }]));
    await add(state);
    await settle();
    const card = cardOf('/media/anna/T7/Backups');
    expect(within(card).getByText('Checking space…')).toBeTruthy();
    expect(within(card).getByText('Speed unknown')).toBeTruthy();
    expect(card.dataset.tight).toBeUndefined();
    expect(within(card).getByText('T7 · Primary')).toBeTruthy();
    expect(screen.getByRole('meter', { name: 'Space used' }).getAttribute('aria-valuenow')).toBe('0');

    fireEvent.click(screen.getByRole('button', { name: 'Add destination' }));
    const menu = screen.getByRole('menu', { name: 'Add a backup destination' });
    expect(within(menu).getAllByRole('menuitem').map((item) => item.textContent)).toEqual([
      'Drive or folderThis computer, an external disk or a network drive',
    ]);
    expect(within(menu).getByText('Connect Dropbox, Google Drive or Box in Settings to back up online too.')).toBeTruthy();
    // A failed read of the connections prunes nothing.
    expect(state().cloud).toEqual([{ provider: 'dropbox', folderId: '', label: '' }]);
    expect(screen.getByText('Top folder')).toBeTruthy();
  });

  it('reads space, then speed, marks a drive without room for the scanned card as tight', async () => {
    const { fake, titles } = backendPicking('/media/anna/T7/Backups');
    const info = deferred<DriveInfo>();
    const speed = deferred<number>();
    fake.answer('drive_info', () => info.promise).answer('drive_speed', () => speed.promise);
    const { state } = mount(fake, { scannedBytes: 12 * GB });
    await add(state);
    expect(titles).toEqual(['Choose a backup destination']);
    expect(fake.callsOf('drive_info').map((call) => call.args)).toEqual([{ path: '/media/anna/T7/Backups' }]);
    const card = () => cardOf('/media/anna/T7/Backups');
    expect(within(card()).getByText('Checking space…')).toBeTruthy();
    expect(fake.callsOf('drive_speed')).toEqual([]);

    await act(async () => info.resolve(drive(10 * GB, 40 * GB, { label: 'T7 Shield', kind: 'removable' })));
    await settle();
    expect(within(card()).getByText('T7 Shield · Primary')).toBeTruthy();
    expect(within(card()).getByText('USB')).toBeTruthy();
    expect(card().querySelector('.destination-card__space')!.textContent).toBe('10.0 GB free of 40.0 GB · not enough for this card');
    expect(card().querySelector('.tone-danger')!.textContent).toBe(' · not enough for this card');
    expect(card().dataset.tight).toBe('true');
    expect(within(card()).getByRole('meter').getAttribute('aria-valuenow')).toBe('75');
    expect(within(card()).getByText('Testing speed…')).toBeTruthy();
    expect(fake.callsOf('drive_speed').map((call) => call.args)).toEqual([{ path: '/media/anna/T7/Backups' }]);

    await act(async () => speed.resolve(312.4));
    await settle();
    expect(within(card()).getByText('~312 MB/s')).toBeTruthy();
  });

  it('room is judged against the scanned size: equal free space is enough, and no scan marks nothing', async () => {
    const { fake } = backendPicking('/srv/a');
    fake.answer('drive_info', drive(12 * GB, 50 * GB)).answer('drive_speed', 100);
    const { state, rerender } = mount(fake, { scannedBytes: null });
    await add(state);
    await settle();
    expect(cardOf('/srv/a').dataset.tight).toBeUndefined();
    expect(within(cardOf('/srv/a')).getByText('LOCAL')).toBeTruthy();
    rerender({ scannedBytes: 12 * GB });
    expect(cardOf('/srv/a').dataset.tight).toBeUndefined();
    rerender({ scannedBytes: 12 * GB + 1 });
    expect(cardOf('/srv/a').dataset.tight).toBe('true');
  });

  it('drops drive and speed answers for a card removed meanwhile, even when the same folder was added again', async () => {
    const { fake } = backendPicking('/srv/a', '/srv/a');
    const infos: Deferred<DriveInfo>[] = [];
    const speeds: Deferred<number>[] = [];
    fake.answer('drive_info', () => {
      infos.push(deferred());
      return infos.at(-1)!.promise;
    });
    fake.answer('drive_speed', () => {
      speeds.push(deferred());
      return speeds.at(-1)!.promise;
    });
    const { state } = mount(fake);
    await add(state);
    act(() => state().removeLocal('/srv/a'));
    await act(async () => infos[0].resolve(drive(1 * GB, 2 * GB)));
    await settle();
    expect(cards()).toEqual([]);
    expect(state().local).toEqual([]);

    await add(state);
    await act(async () => infos[1].resolve(drive(5 * GB, 10 * GB)));
    await settle();
    // The first probe goes on to its speed test; its answer must not land on the new card.
    await act(async () => speeds[0].resolve(999));
    await settle();
    expect(within(cardOf('/srv/a')).getByText('Testing speed…')).toBeTruthy();
    await act(async () => speeds[1].resolve(80));
    await settle();
    expect(within(cardOf('/srv/a')).getByText('~80 MB/s')).toBeTruthy();
  });

  it('changing a card: a cancelled picker or the same folder changes nothing, another listed folder leaves one card, a new one takes its place and role', async () => {
    const { fake, titles } = backendPicking('/srv/a', '/srv/b', '/srv/c', null, '/srv/b', '/srv/c', '/srv/d');
    fake.fail('drive_info', UNBUILT).fail('drive_speed', UNBUILT);
    const { state } = mount(fake, { aiCull: true });
    await add(state);
    await add(state);
    await add(state);
    act(() => state().setRole('/srv/c', 'selects'));
    const paths = () => state().local.map((entry) => `${entry.path}:${entry.role}`);
    expect(paths()).toEqual(['/srv/a:full', '/srv/b:full', '/srv/c:selects']);

    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Change /srv/b' })));
    expect(titles.at(-1)).toBe('Choose another backup destination');
    expect(paths()).toEqual(['/srv/a:full', '/srv/b:full', '/srv/c:selects']);
    await act(async () => state().changeLocal('/srv/b'));
    expect(paths()).toEqual(['/srv/a:full', '/srv/b:full', '/srv/c:selects']);

    await act(async () => state().changeLocal('/srv/b'));
    expect(paths()).toEqual(['/srv/a:full', '/srv/c:selects']);
    expect(cards()).toHaveLength(2);

    await act(async () => state().changeLocal('/srv/c'));
    await settle();
    expect(paths()).toEqual(['/srv/a:full', '/srv/d:selects']);
    expect(fake.callsOf('drive_info').at(-1)!.args).toEqual({ path: '/srv/d' });
  });

  it('adding a folder already listed adds nothing', async () => {
    const { fake } = backendPicking('/srv/a', '/srv/a');
    fake.fail('drive_info', UNBUILT).fail('drive_speed', UNBUILT);
    const { state } = mount(fake);
    await add(state);
    await add(state);
    await settle();
    expect(cards()).toHaveLength(1);
    expect(fake.callsOf('drive_info')).toHaveLength(1);
  });

  it('removing the first card makes the next "Primary" with a full backup, even when it held selects', async () => {
    const { fake } = backendPicking('/srv/a', '/srv/b', '/srv/c');
    fake.fail('drive_info', UNBUILT).fail('drive_speed', UNBUILT);
    const { state } = mount(fake, { aiCull: true });
    await add(state);
    await add(state);
    await add(state);
    fireEvent.click(within(cardOf('/srv/b')).getByRole('button', { name: 'Selects only' }));
    expect(within(cardOf('/srv/b')).getByRole('button', { name: 'Selects only' }).getAttribute('aria-pressed')).toBe('true');
    expect(within(cardOf('/srv/b')).getByText('b · Mirror')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Remove /srv/a' }));
    expect(cards()).toHaveLength(2);
    expect(within(cardOf('/srv/b')).getByText('b · Primary')).toBeTruthy();
    expect(within(cardOf('/srv/b')).getByRole('button', { name: 'Full backup' }).getAttribute('aria-pressed')).toBe('true');
    expect(within(cardOf('/srv/c')).getByText('c · Mirror')).toBeTruthy();
  });

  it.each([
    { aiCull: false, second: { disabled: true, caption: 'Turn on AI cull first.' } },
    { aiCull: true, second: { disabled: false, caption: null } },
  ])('"Selects only" is never offered on the first card, and on others only with AI cull on (AI cull $aiCull)', async ({ aiCull, second }) => {
    const { fake } = backendPicking('/srv/a', '/srv/b');
    fake.fail('drive_info', UNBUILT).fail('drive_speed', UNBUILT);
    const { state } = mount(fake, { aiCull });
    await add(state);
    await add(state);
    const first = cardOf('/srv/a');
    expect(within(first).getByRole('group', { name: 'What a holds' })).toBeTruthy();
    expect(within(first).getByRole('button', { name: 'Selects only' })).toHaveProperty('disabled', true);
    expect(within(first).getByText('The first drive keeps the working copy.')).toBeTruthy();
    const other = cardOf('/srv/b');
    expect(within(other).getByRole('button', { name: 'Selects only' })).toHaveProperty('disabled', second.disabled);
    expect(other.querySelector('.destination-card__role .caption')?.textContent ?? null).toBe(second.caption);
    // The state refuses selects on the first card however it is asked.
    act(() => state().setRole('/srv/a', 'selects'));
    expect(state().local[0].role).toBe('full');
  });

  it('in select-first the cards are "Selects" without a role switch, and a plain "Add a drive" row replaces the menu', async () => {
    const { fake, titles } = backendPicking('/srv/a');
    fake.fail('drive_info', UNBUILT).fail('drive_speed', UNBUILT);
    const { state } = mount(fake, { aiCull: true, selectFirst: true });
    act(() => state().setCloud([{ provider: 'box', folderId: '7', label: 'Jobs' }]));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Add a drive' })));
    await settle();
    expect(titles).toEqual(['Choose a backup destination']);
    expect(within(cardOf('/srv/a')).getByText('a · Selects')).toBeTruthy();
    expect(screen.queryByRole('group', { name: /holds$/ })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Add destination' })).toBeNull();
    expect(screen.queryByText('Jobs')).toBeNull();
    expect(fake.callsOf('cloud_connections')).toEqual([]);
    // The cloud destinations stay in the state for when select-first ends.
    expect(state().cloud).toHaveLength(1);
  });

  it('turning AI cull off sets every selects card back to a full backup', async () => {
    const { fake } = backendPicking('/srv/a', '/srv/b');
    fake.fail('drive_info', UNBUILT).fail('drive_speed', UNBUILT);
    const { state } = mount(fake, { aiCull: true });
    await add(state);
    await add(state);
    act(() => state().setRole('/srv/b', 'selects'));
    act(() => state().selectsToFull());
    expect(state().local.map((entry) => entry.role)).toEqual(['full', 'full']);
  });
});

import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '../backend/fake';
import type { CloudConnection, CloudFolder, CloudProvider } from '../backend/types';
import type { CloudDestination } from '../lib/cloudTarget';
import { deferred, settle } from '../test/pickers';
import type { Deferred } from '../test/pickers';
import { CloudFolderPicker } from './CloudFolderPicker';
import { DestinationMenu } from './DestinationMenu';

// Each case renders and settles many times; a loaded machine must not fail it on time alone.
vi.setConfig({ testTimeout: 30_000 });

const UNBUILT = "This isn't available in this build yet.";

function connection(provider: CloudProvider, connected: boolean): CloudConnection {
  const name = { dropbox: 'Dropbox', box: 'Box', googleDrive: 'Google Drive' }[provider];
  return { provider, name, available: true, connected, account: connected ? 'anna@berg.example' : null, connectedAt: null };
}

const allThree = (dropbox: boolean, box: boolean, drive: boolean) => [
  connection('dropbox', dropbox),
  connection('box', box),
  connection('googleDrive', drive),
];

function Menu({ fake, initial = [], settingsOpen = false, onAddLocal = () => {}, seen }: {
  fake: FakeBackend;
  initial?: CloudDestination[];
  settingsOpen?: boolean;
  onAddLocal?: () => void;
  seen?: (list: CloudDestination[]) => void;
}) {
  const [list, setList] = useState(initial);
  seen?.(list);
  return (
    <div>
      <p>outside</p>
      <DestinationMenu backend={fake.api} destinations={list} onChange={setList} onAddLocal={onAddLocal} settingsOpen={settingsOpen} />
    </div>
  );
}

/** Answers "cloud_folders" per parent id from a table; unknown parents have no sub-folders. */
function folderTree(fake: FakeBackend, tree: Record<string, CloudFolder[]>) {
  fake.answer('cloud_folders', (args: Record<string, unknown>) => tree[args.parentId as string] ?? []);
}

const cloudCards = () => Array.from(document.querySelectorAll<HTMLElement>('.destination-card--cloud'));
const openMenu = () => fireEvent.click(screen.getByRole('button', { name: 'Add destination' }));

describe('DestinationMenu', () => {
  it('reads the connections at mount and each time the settings overlay closes, never while it is open', async () => {
    const fake = new FakeBackend().answer('cloud_connections', allThree(true, false, false));
    const view = render(<Menu fake={fake} settingsOpen />);
    await settle();
    expect(fake.callsOf('cloud_connections')).toHaveLength(0);
    view.rerender(<Menu fake={fake} settingsOpen={false} />);
    await settle();
    expect(fake.callsOf('cloud_connections')).toHaveLength(1);
    view.rerender(<Menu fake={fake} settingsOpen />);
    await settle();
    expect(fake.callsOf('cloud_connections')).toHaveLength(1);
    view.rerender(<Menu fake={fake} settingsOpen={false} />);
    await settle();
    expect(fake.callsOf('cloud_connections')).toHaveLength(2);
    openMenu();
    const items = within(screen.getByRole('menu', { name: 'Add a backup destination' })).getAllByRole('menuitem');
    expect(items.map((item) => item.querySelector('.destination-menu__title')!.textContent)).toEqual(['Drive or folder', 'Dropbox folder']);
    expect(screen.queryByText(/^Connect Dropbox, Google Drive or Box/)).toBeNull();
  });

  it('a new list of connections drops the folders of drives no longer connected; an empty list drops nothing', async () => {
    const answers = [allThree(true, true, false), [connection('box', true)], [], allThree(false, false, false)];
    const fake = new FakeBackend().answer('cloud_connections', () => answers.shift());
    const initial: CloudDestination[] = [
      { provider: 'dropbox', folderId: '', label: '' },
      { provider: 'box', folderId: '12', label: 'Jobs' },
    ];
    let list: CloudDestination[] = [];
    const view = render(<Menu fake={fake} initial={initial} seen={(seen) => (list = seen)} />);
    await settle();
    expect(list).toEqual(initial);
    for (const open of [true, false]) {
      view.rerender(<Menu fake={fake} initial={initial} settingsOpen={open} seen={(seen) => (list = seen)} />);
      await settle();
    }
    expect(list).toEqual([{ provider: 'box', folderId: '12', label: 'Jobs' }]);
    expect(screen.queryByText(/Dropbox/)).toBeNull();
    for (const open of [true, false]) {
      view.rerender(<Menu fake={fake} initial={initial} settingsOpen={open} seen={(seen) => (list = seen)} />);
      await settle();
    }
    expect(list).toHaveLength(1);
    openMenu();
    expect(screen.getByText('Connect Dropbox, Google Drive or Box in Settings to back up online too.')).toBeTruthy();
    for (const open of [true, false]) {
      view.rerender(<Menu fake={fake} initial={initial} settingsOpen={open} seen={(seen) => (list = seen)} />);
      await settle();
    }
    expect(list).toEqual([]);
  });

  it('shows each cloud folder as a card with its provider, label and how uploads are checked', async () => {
    const fake = new FakeBackend().fail('cloud_connections', UNBUILT);
    render(
      <Menu
        fake={fake}
        initial={[
          { provider: 'dropbox', folderId: '', label: '' },
          { provider: 'googleDrive', folderId: 'f9', label: 'Clients/<b>Smith</b>' },
        ]}
      />,
    );
    await settle();
    const [top, nested] = cloudCards();
    expect(within(top).getByText('Dropbox · Mirror')).toBeTruthy();
    expect(within(top).getByText('Top folder')).toBeTruthy();
    expect(within(top).getByText('CLOUD')).toBeTruthy();
    expect(within(top).getByText('Verified by content hash after upload')).toBeTruthy();
    expect(within(top).getByText('Resumes after a dropped connection')).toBeTruthy();
    expect(within(nested).getByText('Google Drive · Mirror')).toBeTruthy();
    expect(within(nested).getByTitle('Clients/<b>Smith</b>').textContent).toBe('Clients/<b>Smith</b>');
    expect(nested.querySelector('b')).toBeNull();
    expect(within(nested).getByText('Verified by MD5 after upload')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Remove Dropbox' }));
    expect(cloudCards()).toHaveLength(1);
  });

  it('the menu runs the local add flow, and closes on a pointer press outside and on Escape', async () => {
    const fake = new FakeBackend().answer('cloud_connections', allThree(false, true, false));
    const onAddLocal = vi.fn();
    render(<Menu fake={fake} onAddLocal={onAddLocal} />);
    await settle();
    const toggle = screen.getByRole('button', { name: 'Add destination' });
    openMenu();
    expect(toggle.getAttribute('aria-expanded')).toBe('true');
    fireEvent.pointerDown(screen.getByRole('menu'));
    expect(toggle.getAttribute('aria-expanded')).toBe('true');
    fireEvent.pointerDown(screen.getByText('outside'));
    expect(toggle.getAttribute('aria-expanded')).toBe('false');
    expect(screen.queryByRole('menu')).toBeNull();
    openMenu();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(toggle.getAttribute('aria-expanded')).toBe('false');
    openMenu();
    fireEvent.click(screen.getByRole('menuitem', { name: /Drive or folder/ }));
    expect(onAddLocal).toHaveBeenCalledTimes(1);
    expect(toggle.getAttribute('aria-expanded')).toBe('false');
  });

  it('picking a folder twice lists it once; pointing a card at a folder another card uses leaves one', async () => {
    const fake = new FakeBackend().answer('cloud_connections', allThree(true, false, false));
    folderTree(fake, { '': [{ id: 'id:a', name: 'Archive' }, { id: 'id:s', name: 'Shoots' }] });
    let list: CloudDestination[] = [];
    render(<Menu fake={fake} seen={(seen) => (list = seen)} />);
    await settle();
    const pick = async (folder: string | null) => {
      await settle();
      if (folder) fireEvent.click(screen.getByRole('button', { name: folder }));
      await settle();
      fireEvent.click(screen.getByRole('button', { name: 'Back up here' }));
      await settle();
    };
    for (const folder of ['Shoots', 'Shoots', null]) {
      openMenu();
      fireEvent.click(screen.getByRole('menuitem', { name: /Dropbox folder/ }));
      expect(screen.getByRole('dialog', { name: 'Choose a Dropbox folder' })).toBeTruthy();
      await pick(folder);
      expect(screen.queryByRole('dialog')).toBeNull();
    }
    expect(list).toEqual([
      { provider: 'dropbox', folderId: 'id:s', label: 'Shoots' },
      { provider: 'dropbox', folderId: '', label: '' },
    ]);

    // The top-folder card re-pointed at "Archive" takes its place; then at "Shoots", listed already, it goes.
    fireEvent.click(screen.getByRole('button', { name: 'Change Dropbox folder' }));
    await pick('Archive');
    expect(list).toEqual([
      { provider: 'dropbox', folderId: 'id:s', label: 'Shoots' },
      { provider: 'dropbox', folderId: 'id:a', label: 'Archive' },
    ]);
    fireEvent.click(screen.getByRole('button', { name: 'Change Dropbox folder Archive' }));
    await pick('Shoots');
    expect(list).toEqual([{ provider: 'dropbox', folderId: 'id:s', label: 'Shoots' }]);
  }, 20_000);
});

function Picker({ fake, provider, onPick = () => {}, onClose = () => {} }: {
  fake: FakeBackend;
  provider: CloudProvider | null;
  onPick?: (destination: CloudDestination) => void;
  onClose?: () => void;
}) {
  return <CloudFolderPicker backend={fake.api} provider={provider} onPick={onPick} onClose={onClose} />;
}

describe('CloudFolderPicker', () => {
  it.each<[CloudProvider, string, string]>([
    ['dropbox', '', 'Dropbox'],
    ['box', '0', 'Box'],
    ['googleDrive', 'root', 'Google Drive'],
  ])('%s: lists the top folder by its own id %j and picks it with an empty label', async (provider, topId, name) => {
    const fake = new FakeBackend().answer('cloud_folders', []);
    const onPick = vi.fn();
    render(<Picker fake={fake} provider={provider} onPick={onPick} />);
    expect(screen.getByText('Loading folders…')).toBeTruthy();
    await settle();
    expect(fake.callsOf('cloud_folders').map((call) => call.args)).toEqual([{ provider, parentId: topId }]);
    expect(screen.getByText('No folders here.')).toBeTruthy();
    expect(screen.getByRole('navigation', { name: 'Folder path' }).textContent).toBe(name);
    const dialog = screen.getByRole('dialog', { name: `Choose a ${name} folder` });
    const description = document.getElementById(dialog.getAttribute('aria-describedby')!)!.textContent;
    expect(description).toBe(
      provider === 'googleDrive'
        ? 'Each job gets its own folder inside the one you choose. VuskVedeve sees only folders it created in your Drive.'
        : 'Each job gets its own folder inside the one you choose.',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Back up here' }));
    expect(onPick).toHaveBeenCalledWith({ provider, folderId: topId, label: '' });
  });

  it('walks down and back along the trail, and picks the path below the top folder as label', async () => {
    const fake = new FakeBackend();
    folderTree(fake, {
      '0': [{ id: '10', name: 'Clients' }],
      '10': [{ id: '11', name: 'Smith & <Co>' }],
      '11': [{ id: '12', name: 'Wedding' }],
    });
    const onPick = vi.fn();
    render(<Picker fake={fake} provider="box" onPick={onPick} />);
    for (const folder of ['Clients', 'Smith & <Co>', 'Wedding']) {
      await settle();
      fireEvent.click(screen.getByRole('button', { name: folder }));
    }
    await settle();
    const trail = screen.getByRole('navigation', { name: 'Folder path' });
    expect(within(trail).getAllByRole('button').map((link) => link.textContent)).toEqual(['Box', 'Clients', 'Smith & <Co>']);
    fireEvent.click(screen.getByRole('button', { name: 'Back up here' }));
    expect(onPick).toHaveBeenLastCalledWith({ provider: 'box', folderId: '12', label: 'Clients/Smith & <Co>/Wedding' });

    fireEvent.click(within(trail).getByRole('button', { name: 'Clients' }));
    await settle();
    expect(fake.callsOf('cloud_folders').at(-1)!.args).toEqual({ provider: 'box', parentId: '10' });
    fireEvent.click(screen.getByRole('button', { name: 'Back up here' }));
    expect(onPick).toHaveBeenLastCalledWith({ provider: 'box', folderId: '10', label: 'Clients' });
  });

  it('drops a late listing of a folder that was left meanwhile', async () => {
    const fake = new FakeBackend();
    const pending: Record<string, Deferred<CloudFolder[]>> = {};
    fake.answer('cloud_folders', (args: Record<string, unknown>) => (pending[args.parentId as string] = deferred()).promise);
    render(<Picker fake={fake} provider="googleDrive" />);
    await act(async () => pending.root.resolve([{ id: 'a', name: 'Slow folder' }]));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Slow folder' }));
    await settle();
    // Back to the top before the listing of "Slow folder" answers; the top is listed again.
    fireEvent.click(within(screen.getByRole('navigation', { name: 'Folder path' })).getByRole('button', { name: 'Google Drive' }));
    await act(async () => pending.root.resolve([{ id: 'b', name: 'Fresh folder' }]));
    await act(async () => pending.a.resolve([{ id: 'late', name: 'Late answer' }]));
    await settle();
    expect(screen.getByRole('button', { name: 'Fresh folder' })).toBeTruthy();
    expect(screen.queryByText('Late answer')).toBeNull();
  });

  it('"New folder" sends the trimmed name and opens the new folder', async () => {
    const fake = new FakeBackend();
    folderTree(fake, {});
    fake.answer('cloud_create_folder', { id: 'new1', name: 'Smith Wedding' });
    render(<Picker fake={fake} provider="dropbox" />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'New folder' }));
    const input = screen.getByLabelText('New folder in Dropbox') as HTMLInputElement;
    expect(document.activeElement).toBe(input);
    expect(input.maxLength).toBe(64);
    const create = screen.getByRole('button', { name: 'Create' });
    expect(create).toHaveProperty('disabled', true);
    fireEvent.change(input, { target: { value: '   ' } });
    expect(create).toHaveProperty('disabled', true);
    fireEvent.change(input, { target: { value: '  Smith Wedding  ' } });
    await act(async () => fireEvent.click(create));
    await settle();
    expect(fake.callsOf('cloud_create_folder').map((call) => call.args)).toEqual([
      { provider: 'dropbox', parentId: '', name: 'Smith Wedding' },
    ]);
    expect(fake.callsOf('cloud_folders').at(-1)!.args).toEqual({ provider: 'dropbox', parentId: 'new1' });
    expect(screen.getByRole('navigation', { name: 'Folder path' }).textContent).toContain('Smith Wedding');
    expect(screen.getByRole('button', { name: 'New folder' }).getAttribute('aria-expanded')).toBe('false');
    expect((screen.getByLabelText('New folder in Smith Wedding', { selector: 'input' }) as HTMLInputElement).value).toBe('');
  });

  it('shows a failed listing or creation in the picker, which stays open', async () => {
    const fake = new FakeBackend().fail('cloud_folders', UNBUILT);
    const onClose = vi.fn();
    const view = render(<Picker fake={fake} provider="dropbox" onClose={onClose} />);
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(UNBUILT);
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(screen.queryByText('Loading folders…')).toBeNull();

    folderTree(fake, {});
    fake.fail('cloud_create_folder', 'Folder names can’t contain “/”.');
    view.rerender(<Picker fake={fake} provider="box" onClose={onClose} />);
    await settle();
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'New folder' }));
    fireEvent.change(screen.getByLabelText('New folder in Box'), { target: { value: 'a/b' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Create' })));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Folder names can’t contain “/”.');
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(onClose).not.toHaveBeenCalled();
  });

  it('a new drive starts again at its top folder with the form and error cleared', async () => {
    const fake = new FakeBackend();
    folderTree(fake, { '0': [{ id: '5', name: 'Jobs' }] });
    const view = render(<Picker fake={fake} provider="box" />);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Jobs' }));
    fireEvent.click(screen.getByRole('button', { name: 'New folder' }));
    view.rerender(<Picker fake={fake} provider="dropbox" />);
    await settle();
    expect(screen.getByRole('navigation', { name: 'Folder path' }).textContent).toBe('Dropbox');
    expect(screen.getByRole('button', { name: 'New folder' }).getAttribute('aria-expanded')).toBe('false');
    expect(fake.callsOf('cloud_folders').at(-1)!.args).toEqual({ provider: 'dropbox', parentId: '' });
    view.rerender(<Picker fake={fake} provider={null} />);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

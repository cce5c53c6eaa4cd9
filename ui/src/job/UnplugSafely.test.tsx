import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { FakeBackend } from '../backend/fake';
import type { DriveInfo } from '../backend/types';
import { UnplugSafely } from './UnplugSafely';

const CARD = '/media/anna/EOS_DIGITAL';

function drive(volume: string | null, label: string | null = null, ejectable = true): DriveInfo {
  return { free: 1, total: 2, label, kind: 'removable', volume, ejectable };
}

/** A fake whose "drive_info" answers from a table by path, and fails for any other path. */
function withDrives(table: Record<string, DriveInfo>) {
  return new FakeBackend().answer('drive_info', ({ path }: Record<string, unknown>) => {
    const info = table[path as string];
    if (!info) throw 'No such file or directory (os error 2)';
    return info;
  });
}

async function mount(fake: FakeBackend, destinations: string[], backupComplete = true, selectFirst = false) {
  render(
    <UnplugSafely backend={fake.api} source={CARD} sourceLabel="Card A · EOS" destinations={destinations} backupComplete={backupComplete} selectFirst={selectFirst} />,
  );
  await act(async () => {});
}

const rows = () =>
  [...document.querySelectorAll('.unplug__row')].map((row) => [
    row.querySelector('.unplug__name')!.textContent,
    row.querySelector('.unplug__name')!.getAttribute('title'),
  ]);

describe('unplug safely', () => {
  it('one row per volume, the card first with its label; a destination on the card merges into it', async () => {
    const fake = withDrives({
      [CARD]: drive(CARD, 'EOS_DIGITAL'),
      '/media/anna/SSD/Job A': drive('/media/anna/SSD', 'SSD'),
      '/media/anna/SSD/Job B': drive('/media/anna/SSD', 'SSD'),
      '/media/anna/EOS_DIGITAL/copy': drive(CARD, 'EOS_DIGITAL'),
      '/media/anna/T7/Job': drive('/media/anna/T7', null),
      '/home/anna/Pictures': drive(null, null, false),
    });
    await mount(fake, ['/media/anna/SSD/Job A', '/home/anna/Pictures', '/media/anna/SSD/Job B', '/media/anna/EOS_DIGITAL/copy', '/media/anna/T7/Job', '/gone', 'cloud:dropbox?folder=x']);
    expect(rows()).toStrictEqual([
      ['Card A · EOS', CARD],
      ['SSD', '/media/anna/SSD'],
      ['T7', '/media/anna/T7'],
    ]);
    expect(fake.callsOf('drive_info').map((c) => c.args.path)).not.toContain('cloud:dropbox?folder=x');
    expect(fake.callsOf('drive_info')).toHaveLength(7);
  });

  it('a destination that comes before the card on the card volume still makes the row the card', async () => {
    const fake = withDrives({ [CARD]: drive(null), '/media/anna/EOS_DIGITAL/x': drive(CARD) });
    await mount(fake, ['/media/anna/EOS_DIGITAL/x']);
    // The card's own answer names no volume: it is keyed by its path, which is the same volume.
    expect(rows()).toStrictEqual([['Card A · EOS', CARD]]);
  });

  it('volumes whose paths differ only in case stay two rows, and each is ejected', async () => {
    const fake = withDrives({
      '/media/anna/BACKUP/Job': drive('/media/anna/BACKUP', 'BACKUP'),
      '/media/anna/Backup/Job': drive('/media/anna/Backup', 'Backup'),
    }).answer('eject_volume', null);
    await mount(fake, ['/media/anna/BACKUP/Job', '/media/anna/Backup/Job']);
    expect(rows()).toStrictEqual([
      ['BACKUP', '/media/anna/BACKUP'],
      ['Backup', '/media/anna/Backup'],
    ]);
    await act(async () => screen.getByRole('button', { name: 'Eject all' }).click());
    expect(fake.callsOf('eject_volume').map((c) => c.args.path)).toStrictEqual(['/media/anna/BACKUP', '/media/anna/Backup']);
    expect(screen.getAllByText('Safe to remove')).toHaveLength(2);
  });

  it.each([
    [false, 'Not every original is verified yet. Keep the card until it is.'],
    [true, 'Your selects are not on the drive yet. Keep the card in until they are.'],
  ])('before the backup is complete the card warns (select first %s) and can still be ejected', async (selectFirst, warning) => {
    const fake = withDrives({ [CARD]: drive(CARD) }).answer('eject_volume', null);
    await mount(fake, [], false, selectFirst);
    expect(screen.getByText(warning)).toBeTruthy();
    const eject = screen.getByRole('button', { name: 'Eject' }) as HTMLButtonElement;
    expect(eject.disabled).toBe(false);
    await act(async () => eject.click());
    expect(screen.getByText('Safe to remove')).toBeTruthy();
    expect(screen.queryByText(warning)).toBeNull();
  });

  it('"Eject all" goes through idle and failed volumes in list order, on past a failure', async () => {
    const order: string[] = [];
    let failSsd = true;
    const fake = withDrives({
      [CARD]: drive(CARD),
      '/media/anna/SSD/J': drive('/media/anna/SSD', 'SSD'),
      '/media/anna/T7/J': drive('/media/anna/T7', 'T7'),
    }).answer('eject_volume', ({ path }: Record<string, unknown>) => {
      order.push(path as string);
      if (path === '/media/anna/SSD' && failSsd) throw 'Couldn’t eject SSD: a program is still using it. Close it and try again.';
      return null;
    });
    await mount(fake, ['/media/anna/SSD/J', '/media/anna/T7/J']);
    await act(async () => screen.getByRole('button', { name: 'Eject all' }).click());
    expect(order).toStrictEqual([CARD, '/media/anna/SSD', '/media/anna/T7']);
    const ssd = document.querySelectorAll('.unplug__row')[1] as HTMLElement;
    expect(within(ssd).getByRole('alert').textContent).toBe('Couldn’t eject SSD: a program is still using it. Close it and try again.');
    // One volume left to eject: no "Eject all", its own "Try again" instead.
    expect(screen.queryByRole('button', { name: 'Eject all' })).toBeNull();
    failSsd = false;
    await act(async () => within(ssd).getByRole('button', { name: 'Try again' }).click());
    expect(screen.getAllByText('Safe to remove')).toHaveLength(3);
  });

  it('every button waits while a volume ejects', async () => {
    let finish!: () => void;
    const fake = withDrives({ [CARD]: drive(CARD), '/media/anna/SSD/J': drive('/media/anna/SSD'), '/media/anna/T7/J': drive('/media/anna/T7') }).answer(
      'eject_volume',
      () => new Promise<null>((resolve) => (finish = () => resolve(null))),
    );
    await mount(fake, ['/media/anna/SSD/J', '/media/anna/T7/J']);
    fireEvent.click(screen.getAllByRole('button', { name: 'Eject' })[0]);
    const disabled = () => screen.getAllByRole('button').map((b) => [b.textContent, (b as HTMLButtonElement).disabled]);
    expect(disabled()).toStrictEqual([['Eject all', true], ['Ejecting…', true], ['Eject', true], ['Eject', true]]);
    await act(async () => finish());
    expect(disabled()).toStrictEqual([['Eject all', false], ['Eject', false], ['Eject', false]]);
  });

  it('shows nothing without an ejectable volume, and drops answers for inputs that changed', async () => {
    const answers: Array<() => void> = [];
    const fake = new FakeBackend().answer('drive_info', ({ path }: Record<string, unknown>) =>
      new Promise<DriveInfo>((resolve) => answers.push(() => resolve(drive(path as string, 'OLD')))),
    );
    const view = render(<UnplugSafely backend={fake.api} source={CARD} sourceLabel="Old" destinations={[]} backupComplete selectFirst={false} />);
    view.rerender(<UnplugSafely backend={fake.api} source="/media/anna/OTHER" sourceLabel="New" destinations={[]} backupComplete selectFirst={false} />);
    await act(async () => answers[0]());
    expect(screen.queryByRole('region', { name: 'Unplug safely' })).toBeNull();
    await act(async () => answers[1]());
    expect(rows()).toStrictEqual([['New', '/media/anna/OTHER']]);
  });
});

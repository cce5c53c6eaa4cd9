import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { FakeBackend } from '../backend/fake';
import type { Snapshot } from '../backend/types';
import { account } from '../test/accounts';
import { snapshot } from '../test/snapshots';
import { App } from './App';

interface Setup {
  signedIn?: boolean;
  running?: string[];
  snapshots?: Snapshot[];
  update?: unknown;
}

async function start({ signedIn = true, running = [], snapshots = [], update = { state: 'idle' } }: Setup = {}) {
  const fake = new FakeBackend()
    .answer('get_account', signedIn ? account() : null)
    .answer('update_status', update)
    .answer('running_job_ids', running)
    .answer('get_snapshot', ({ jobId }: Record<string, unknown>) => {
      const found = snapshots.find((s) => s.jobId === jobId);
      if (!found) throw 'Query returned no rows';
      return found;
    })
    .answer('refresh_galleries', account())
    .answer('disconnect', null);
  const view = render(<App backend={fake.api} />);
  await act(async () => {});
  return { fake, view };
}

const tab = (name: RegExp | string) => screen.getByRole('tab', { name });

describe('App start', () => {
  it('signed out shows the sign-in page without the header', async () => {
    await start({ signedIn: false });
    expect(screen.getByRole('heading', { name: 'Sign in to VuskFolio' })).toBeTruthy();
    expect(document.querySelector('.window-header')).toBeNull();
  });

  it('a failed account load shows the sign-in page with the failure text', async () => {
    const fake = new FakeBackend().fail('get_account', 'Credential store unavailable: locked').answer('update_status', { state: 'idle' });
    render(<App backend={fake.api} />);
    await act(async () => {});
    expect(screen.getByText('Credential store unavailable: locked')).toBeTruthy();
  });

  it('signed in shows the header and reattaches running jobs as unselected tabs', async () => {
    const { fake } = await start({
      running: ['j1'],
      snapshots: [snapshot({ jobId: 'j1', running: true, galleryTitle: 'Smith wedding', verified: 1, total: 3 })],
    });
    expect(screen.getByText('Berg Studio · Connected')).toBeTruthy();
    expect(tab(/New job/).getAttribute('aria-selected')).toBe('true');
    expect(tab(/Smith wedding/).getAttribute('aria-selected')).toBe('false');
    // One read for the tab strip, one by the job's own view.
    const read = { cmd: 'get_snapshot', args: { jobId: 'j1' } };
    expect(fake.callsOf('get_snapshot')).toStrictEqual([read, read]);
  });
});

describe('job tabs', () => {
  it('a running job shows its percentage and no close button; "Done" with a close button when complete', async () => {
    const { fake } = await start({
      running: ['j1'],
      snapshots: [snapshot({ jobId: 'j1', running: true, sourceLabel: 'EOS_DIGITAL', verified: 2, total: 3 })],
    });
    const strip = screen.getByRole('tablist', { name: 'Jobs' });
    expect(within(strip).getByText('66%')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Close EOS_DIGITAL' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Sign out of VuskFolio' })).toBeNull();
    act(() => fake.emit('job-progress', snapshot({ jobId: 'j1', status: 'complete', sourceLabel: 'EOS_DIGITAL', verified: 3, total: 3 })));
    expect(within(strip).getByText('Done')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Close EOS_DIGITAL' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Sign out of VuskFolio' })).toBeTruthy();
  });

  it.each([
    ['queued', snapshot({ jobId: 'q', status: 'queued', sourceLabel: 'Card B' }), 'Queued', false],
    ['stopped', snapshot({ jobId: 'q', status: 'stopped', sourceLabel: 'Card B' }), 'Stopped', true],
  ])('a %s job', async (_name, s, label, closable) => {
    await start({ running: ['q'], snapshots: [s] });
    expect(within(tab(/Card B/)).getByText(label)).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Close Card B' }) !== null).toBe(closable);
  });

  it('closing the current tab selects New job; closing another keeps the current one', async () => {
    await start({
      running: ['a', 'b'],
      snapshots: [snapshot({ jobId: 'a', status: 'stopped', sourceLabel: 'Alpha' }), snapshot({ jobId: 'b', status: 'stopped', sourceLabel: 'Beta' })],
    });
    fireEvent.click(tab(/Alpha/));
    fireEvent.click(screen.getByRole('button', { name: 'Close Beta' }));
    expect(tab(/Alpha/).getAttribute('aria-selected')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'Close Alpha' }));
    expect(screen.queryByRole('tablist')).toBeNull();
    expect(document.querySelector<HTMLElement>('[data-tab="new"]')!.hidden).toBe(false);
  });

  it('refreshes the galleries once per end of a run', async () => {
    const { fake } = await start({ running: ['j1'], snapshots: [snapshot({ jobId: 'j1', running: true })] });
    const emit = (s: Snapshot) => act(() => fake.emit('job-progress', s));
    emit(snapshot({ jobId: 'j1', status: 'complete' }));
    emit(snapshot({ jobId: 'j1', status: 'complete' }));
    await act(async () => {});
    expect(fake.callsOf('refresh_galleries')).toHaveLength(1);
    emit(snapshot({ jobId: 'j1', running: true }));
    emit(snapshot({ jobId: 'j1', status: 'attention' }));
    await act(async () => {});
    expect(fake.callsOf('refresh_galleries')).toHaveLength(2);
  });
});

describe('header', () => {
  it('shows the live upload rate of the job that uploads online; the test button when all are offline', async () => {
    const { fake } = await start({
      running: ['up', 'off'],
      snapshots: [
        snapshot({ jobId: 'up', running: true, uploadsEnabled: true, uploadBytesPerSec: 3_000_000 }),
        snapshot({ jobId: 'off', running: true, uploadsEnabled: true, offline: true, uploadBytesPerSec: 9_000_000 }),
      ],
    });
    expect(screen.getByText('24 Mbps to VuskFolio')).toBeTruthy();
    act(() => fake.emit('job-progress', snapshot({ jobId: 'up', running: true, uploadsEnabled: true, offline: true })));
    expect(screen.getByRole('button', { name: 'Test internet speed' })).toBeTruthy();
  });

  it('shows storage use in the warning tone at 81 %', async () => {
    await start();
    const bar = screen.getByRole('progressbar', { name: 'VuskFolio storage used' });
    expect(bar.getAttribute('aria-valuenow')).toBe('81');
    expect(bar.parentElement!.className).toContain('tone-warning');
  });

  it('the search button toggles the history search while history is open', async () => {
    await start();
    fireEvent.click(screen.getByRole('button', { name: 'Job history' }));
    const find = screen.getByRole('button', { name: 'Find a job' });
    expect(find.getAttribute('aria-pressed')).toBe('false');
    fireEvent.click(find);
    expect(find.getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'Job history' }));
    const search = screen.getByRole('button', { name: 'Search photos' });
    expect(search.getAttribute('aria-pressed')).toBe('false');
    fireEvent.click(screen.getByRole('button', { name: 'Job history' }));
    expect(screen.getByRole('button', { name: 'Find a job' }).getAttribute('aria-pressed')).toBe('false');
    fireEvent.click(screen.getByRole('button', { name: 'Job history' }));
    fireEvent.click(search);
    expect(screen.getByRole('region', { name: 'Photo search' })).toBeTruthy();
    expect(document.querySelector<HTMLElement>('.app-main')!.hidden).toBe(true);
  });

  it('with an update ready and a job running, the banner offers no restart', async () => {
    await start({ update: { state: 'ready', version: '0.2.8' }, running: ['j1'], snapshots: [snapshot({ jobId: 'j1', running: true })] });
    expect(screen.getByRole('status').textContent).toContain('VuskVedeve 0.2.8 is ready. It installs when you restart after this job');
    expect(screen.queryByRole('button', { name: 'Restart to update' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Settings and help, update ready' })).toBeTruthy();
  });

  it('signs out through disconnect and returns to the sign-in page', async () => {
    const { fake } = await start();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Sign out of VuskFolio' })));
    expect(fake.callsOf('disconnect')).toHaveLength(1);
    expect(screen.getByRole('heading', { name: 'Sign in to VuskFolio' })).toBeTruthy();
  });
});

describe('opening a job', () => {
  it('keeps a newer "job-progress" over a "get_snapshot" answer that it overtook, in the tab and the view', async () => {
    let answer!: (s: Snapshot) => void;
    const pending = new Promise<Snapshot>((resolve) => (answer = resolve));
    const fake = new FakeBackend()
      .answer('get_account', account())
      .answer('update_status', { state: 'idle' })
      .answer('running_job_ids', ['j1'])
      .answer('get_snapshot', () => pending)
      .answer('refresh_galleries', account())
      .answer('drive_info', () => {
        throw 'not a drive';
      });
    render(<App backend={fake.api} />);
    await act(async () => {});
    expect(fake.callsOf('get_snapshot')).toHaveLength(2);
    act(() => fake.emit('job-progress', snapshot({ jobId: 'j1', status: 'complete', sourceLabel: 'EOS_DIGITAL', verified: 10 })));
    await act(async () => answer(snapshot({ jobId: 'j1', running: true, sourceLabel: 'EOS_DIGITAL', verified: 3 })));
    expect(within(tab(/EOS_DIGITAL/)).getByText('Done')).toBeTruthy();
    const view = document.querySelector<HTMLElement>('[data-tab="j1"]')!;
    expect(within(view).getByText('Complete')).toBeTruthy();
    expect(within(view).queryByRole('button', { name: 'Stop job', hidden: true })).toBeNull();
    expect(within(view).getByRole('button', { name: 'Close job', hidden: true })).toBeTruthy();
  });
});

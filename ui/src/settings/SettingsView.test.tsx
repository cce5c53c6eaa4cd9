import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { App } from '../app/App';
import { NOT_BUILT } from '../backend/api';
import { FakeBackend } from '../backend/fake';
import type { Account, AppInfo, CloudConnection, UpdateStatus } from '../backend/types';
import { VEDEVE_SUPPORT_EMAIL } from '../lib/buildSettings';
import { formatClock } from '../lib/format';
import { account } from '../test/accounts';
import { SettingsView } from './SettingsView';
import { reportDraft } from './ReportSection';
import { updateStatusText } from './updateStatus';

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (err: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const INFO: AppInfo = { version: '0.2.7', build: '17 · 99783eea', os: 'Linux · x86_64', updatesConfigured: true, autoUpdate: true };

function backend() {
  return new FakeBackend()
    .answer('app_info', INFO)
    .answer('people_settings', { detection: false, autoScan: true })
    .answer('set_auto_update', null)
    .answer('set_people_settings', null)
    .answer('report_diagnostics', '')
    .answer('cloud_connections', [])
    .answer('open_plan_page', null)
    .answer('open_account_page', null);
}

interface Props {
  account?: Account | null;
  update?: UpdateStatus;
  jobActive?: boolean;
}

async function open(fake: FakeBackend, props: Props = {}) {
  let closed = 0;
  const tree = (p: Props) => (
    <SettingsView
      backend={fake.api}
      account={p.account === undefined ? account() : p.account}
      update={p.update ?? { state: 'idle' }}
      jobActive={p.jobActive ?? false}
      onClose={() => (closed += 1)}
    />
  );
  const view = render(tree(props));
  await act(async () => {});
  return { view, closed: () => closed, rerender: (p: Props) => view.rerender(tree({ ...props, ...p })) };
}

async function choose(section: string) {
  fireEvent.click(within(screen.getByRole('group', { name: 'Settings section' })).getByRole('button', { name: section }));
  await act(async () => {});
}

const sw = (name: string) => screen.getByRole('switch', { name: (accessible) => accessible.startsWith(name) }) as HTMLInputElement;
const row = (title: string | RegExp) => screen.getByText(title).closest('.settings-row') as HTMLElement;
const alertText = () => screen.queryByRole('alert')?.textContent ?? null;

afterEach(() => {
  vi.restoreAllMocks();
});

describe('updateStatusText', () => {
  it.each<[UpdateStatus, string]>([
    [{ state: 'notConfigured' }, 'This build doesn’t update itself. Install new versions from VuskFolio.'],
    [{ state: 'idle' }, 'Not checked yet.'],
    [{ state: 'checking' }, 'Checking for updates…'],
    [{ state: 'upToDate', checkedAt: '2026-03-01T09:30:00Z' }, `You’re up to date · checked ${formatClock('2026-03-01T09:30:00Z')}`],
    [{ state: 'available', version: '0.3.0', notes: null }, 'Version 0.3.0 is available.'],
    [{ state: 'downloading', version: '0.3.0', downloaded: 1536, total: null }, 'Downloading 0.3.0… 1.5 KB'],
    [{ state: 'downloading', version: '0.3.0', downloaded: 5 * 1048576, total: 20 * 1048576 }, 'Downloading 0.3.0… 25% of 20.0 MB'],
    [{ state: 'ready', version: '0.3.0' }, 'Version 0.3.0 is downloaded and verified.'],
    [{ state: 'failed', message: 'The update’s signature doesn’t match.' }, 'The update’s signature doesn’t match.'],
  ])('%j', (status, text) => {
    expect(updateStatusText(status)).toBe(text);
  });
});

describe('the overlay', () => {
  it('shows short labels with long names, mounts only the chosen section and reads it afresh each time', async () => {
    const fake = backend();
    const { closed } = await open(fake);
    expect(screen.getByRole('heading', { name: 'Settings and help' })).toBeTruthy();
    expect(screen.getByText('Version, updates, connections, help and feedback.')).toBeTruthy();
    const buttons = within(screen.getByRole('group', { name: 'Settings section' })).getAllByRole('button');
    expect(buttons.map((b) => [b.textContent, b.getAttribute('aria-label'), b.title])).toStrictEqual([
      ['About', 'About and updates', 'About and updates'],
      ['Connections', 'Connections', 'Connections'],
      ['Help', 'Help', 'Help'],
      ['Feedback', 'Report and feedback', 'Report and feedback'],
    ]);
    expect(screen.getByText('Version 0.2.7 · build 17 · 99783eea')).toBeTruthy();
    expect(screen.queryByRole('region', { name: 'Cloud storage' })).toBeNull();
    await choose('Connections');
    expect(screen.queryByRole('region', { name: 'Updates' })).toBeNull();
    await choose('About and updates');
    expect(fake.callsOf('app_info')).toHaveLength(2);
    expect(fake.callsOf('cloud_connections')).toHaveLength(1);
    expect(screen.getByText('VuskVedeve is part of VuskFolio.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(closed()).toBe(1);
  });

  it('shows the back end’s unbuilt sentence unchanged in each section’s alert, with no text of its own', async () => {
    const fake = backend().fail('app_info', NOT_BUILT).fail('people_settings', NOT_BUILT).fail('cloud_connections', NOT_BUILT);
    await open(fake);
    expect(alertText()).toBe(NOT_BUILT);
    expect(screen.getByText('Reading version…')).toBeTruthy();
    await choose('Connections');
    expect(alertText()).toBe(NOT_BUILT);
    expect(screen.queryByText('Reading connections…')).toBeNull();
    expect(document.body.textContent).not.toContain('isn’t available');
  });
});

describe('About and updates', () => {
  it('with the plan row: the plan’s hint, and "Upgrade" unless RAW publishes; no row when signed out', async () => {
    const fake = backend();
    const { rerender } = await open(fake, { account: account({ plan: { name: 'Pro', raw: true }, profile: null }) });
    expect(within(row('VuskFolio plan · Pro')).getByText('RAW photos publish to your galleries.')).toBeTruthy();
    expect(within(row('VuskFolio plan · Pro')).queryByRole('button', { name: 'Upgrade' })).toBeNull();
    rerender({ account: account({ plan: { name: 'Free' }, profile: null }) });
    expect(within(row('VuskFolio plan · Free')).getByText('Supported photos publish. RAW is backed up only.')).toBeTruthy();
    rerender({ account: account({ plan: null, profile: null }) });
    const missing = row('VuskFolio plan · not reported');
    expect(missing.textContent).toContain('the Free plan’s rules apply: RAW is backed up only.');
    fireEvent.click(within(missing).getByRole('button', { name: 'Upgrade' }));
    await act(async () => {});
    expect(fake.callsOf('open_plan_page')).toHaveLength(1);
    rerender({ account: null });
    expect(screen.queryByText(/VuskFolio plan/)).toBeNull();
    expect(screen.getByText('Linux · x86_64')).toBeTruthy();
  });

  it('follows every "update-status" event from the frame, with one button by state and no call of its own', async () => {
    const fake = backend()
      .answer('get_account', account())
      .answer('update_status', { state: 'idle' })
      .answer('running_job_ids', [])
      .answer('refresh_galleries', account())
      .answer('app_info', { ...INFO, updatesConfigured: false });
    render(<App backend={fake.api} />);
    await act(async () => {});
    fireEvent.click(screen.getByRole('button', { name: 'Settings and help' }));
    await act(async () => {});
    const update = () => row('Software update');
    expect(within(update()).getByText('Not checked yet.')).toBeTruthy();

    const emit = (status: UpdateStatus) => act(() => fake.emit('update-status', status));
    emit({ state: 'notConfigured' });
    expect(within(update()).getByText('This build doesn’t update itself. Install new versions from VuskFolio.')).toBeTruthy();
    expect(within(update()).queryByRole('button')).toBeNull();
    expect(sw('Download updates automatically').disabled).toBe(true);

    emit({ state: 'downloading', version: '0.3.0', downloaded: 2048, total: null });
    expect(within(update()).getByText('Downloading 0.3.0… 2.0 KB')).toBeTruthy();
    expect((within(update()).getByRole('button', { name: 'Downloading' }) as HTMLButtonElement).disabled).toBe(true);
    expect(update().querySelector('.settings-row__icon')!.classList.contains('vusk-spin')).toBe(true);
    emit({ state: 'downloading', version: '0.3.0', downloaded: 1048576, total: 4 * 1048576 });
    expect(within(update()).getByText('Downloading 0.3.0… 25% of 4.0 MB')).toBeTruthy();

    emit({ state: 'failed', message: 'Couldn’t reach the update server.' });
    const failed = within(update()).getByText('Couldn’t reach the update server.');
    expect(failed.classList.contains('tone-danger')).toBe(true);
    expect(failed.getAttribute('aria-live')).toBe('polite');
    expect(within(update()).getByRole('button', { name: 'Try again' })).toBeTruthy();

    emit({ state: 'available', version: '0.3.0', notes: 'Faster <b>copies</b>.' });
    expect(within(update()).getByRole('button', { name: 'Download' })).toBeTruthy();
    expect(screen.getByText('Faster <b>copies</b>.')).toBeTruthy();
    expect(update().querySelector('.settings-row__icon')!.classList.contains('tone-accent')).toBe(true);
    for (const cmd of ['check_for_updates', 'download_update', 'install_update']) expect(fake.callsOf(cmd)).toStrictEqual([]);
  });

  it('a ready update waits while a job runs, and each button calls its command', async () => {
    const fake = backend().answer('check_for_updates', { state: 'checking' }).answer('download_update', { state: 'ready', version: '0.3.0' });
    const install = deferred<null>();
    fake.answer('install_update', () => install.promise);
    const { rerender } = await open(fake, { update: { state: 'ready', version: '0.3.0' }, jobActive: true });
    const restart = () => screen.getByRole('button', { name: 'Restart to update' }) as HTMLButtonElement;
    expect(restart().disabled).toBe(true);
    expect(screen.getByText('A job is open. The update installs when you restart after it finishes. Uploads are never interrupted.')).toBeTruthy();
    rerender({ jobActive: false });
    expect(restart().disabled).toBe(false);
    fireEvent.click(restart());
    expect(restart().getAttribute('aria-busy')).toBe('true');
    await act(async () => install.reject('Install failed: disk full'));
    expect(alertText()).toBe('Install failed: disk full');
    expect(restart().getAttribute('aria-busy')).toBeNull();

    rerender({ update: { state: 'idle' } });
    fireEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    await act(async () => {});
    expect(alertText()).toBeNull();
    rerender({ update: { state: 'available', version: '0.3.0', notes: null } });
    fireEvent.click(screen.getByRole('button', { name: 'Download' }));
    await act(async () => {});
    expect(fake.callsOf('check_for_updates')).toHaveLength(1);
    expect(fake.callsOf('download_update')).toHaveLength(1);
    expect(fake.callsOf('install_update')).toHaveLength(1);
  });

  it('the automatic-update switch saves its new value, and snaps back when saving fails', async () => {
    const fake = backend();
    await open(fake);
    const auto = () => sw('Download updates automatically');
    expect(auto().checked).toBe(true);
    fireEvent.click(auto());
    await act(async () => {});
    expect(fake.callsOf('set_auto_update')).toStrictEqual([{ cmd: 'set_auto_update', args: { enabled: false } }]);
    expect(auto().checked).toBe(false);
    fake.fail('set_auto_update', 'database is locked');
    fireEvent.click(auto());
    await act(async () => {});
    expect(auto().checked).toBe(false);
    expect(alertText()).toBe('database is locked');
  });

  it('the automatic-update switch is on but disabled until the information arrives', async () => {
    const fake = backend();
    const info = deferred<AppInfo>();
    fake.answer('app_info', () => info.promise);
    await open(fake);
    expect(sw('Download updates automatically').checked).toBe(true);
    expect(sw('Download updates automatically').disabled).toBe(true);
    await act(async () => info.resolve({ ...INFO, autoUpdate: false }));
    expect(sw('Download updates automatically').checked).toBe(false);
    expect(sw('Download updates automatically').disabled).toBe(false);
  });

  it('the people switches send the whole pair, follow only what was saved, and auto scan needs detection', async () => {
    const fake = backend().answer('people_settings', { detection: false, autoScan: true });
    await open(fake);
    const detection = () => sw('Find people in photos');
    const scan = () => sw('Start finding people as soon as a card is inserted');
    // Detection off: auto scan shows off and is disabled although the stored value is on.
    expect(scan().checked).toBe(false);
    expect(scan().disabled).toBe(true);
    expect(screen.getByText('Turn on Find people in photos first.')).toBeTruthy();

    fireEvent.click(detection());
    await act(async () => {});
    expect(fake.callsOf('set_people_settings').at(-1)!.args).toStrictEqual({ settings: { detection: true, autoScan: true } });
    expect(detection().checked).toBe(true);
    expect(scan().checked).toBe(true);
    expect(scan().disabled).toBe(false);
    expect(screen.getByText(/^Looks for faces right away/)).toBeTruthy();

    fake.fail('set_people_settings', 'disk I/O error');
    fireEvent.click(scan());
    await act(async () => {});
    expect(fake.callsOf('set_people_settings').at(-1)!.args).toStrictEqual({ settings: { detection: true, autoScan: false } });
    expect(scan().checked).toBe(true);
    expect(alertText()).toBe('disk I/O error');
  });

  it('the people switches are disabled until the settings arrive', async () => {
    const fake = backend();
    fake.answer('people_settings', () => new Promise(() => {}));
    await open(fake);
    expect(sw('Find people in photos').disabled).toBe(true);
    expect(sw('Start finding people as soon as a card is inserted').disabled).toBe(true);
    expect(screen.getByText(/^Looks for faces right away/)).toBeTruthy();
  });
});

describe('Connections', () => {
  const dropbox = (over: Partial<CloudConnection> = {}): CloudConnection => ({
    provider: 'dropbox',
    name: 'Dropbox',
    available: true,
    connected: false,
    account: null,
    connectedAt: null,
    ...over,
  });
  const box = dropbox({ provider: 'box', name: 'Box', available: false });

  it('signed out: the sign-in note, and every "Connect" disabled', async () => {
    const fake = backend().answer('cloud_connections', [dropbox(), box]);
    await open(fake, { account: null });
    await choose('Connections');
    expect(screen.getByText('Sign in to VuskFolio first. Connections belong to your VuskFolio account.')).toBeTruthy();
    const connects = screen.getAllByRole('button', { name: 'Connect' }) as HTMLButtonElement[];
    expect(connects.map((b) => b.disabled)).toStrictEqual([true, true]);
    expect(within(row('Box')).getByText('Not available in this build of VuskVedeve')).toBeTruthy();
  });

  it('reads the list, then a connect ended by "Cancel" or by a cancelled failure leaves no error line', async () => {
    const fake = backend().answer('cloud_connections', [dropbox(), dropbox({ provider: 'googleDrive', name: 'Google Drive' })]);
    const connect = deferred<CloudConnection>();
    fake.answer('cloud_connect', () => connect.promise).answer('cloud_cancel_connect', () => {
      connect.reject('Connecting Dropbox was cancelled');
      return null;
    });
    await open(fake);
    await choose('Connections');
    expect(screen.getByText('Connected folders appear as backup destinations in job setup. VuskVedeve only writes there: it never reads back, syncs or deletes your files. Google Drive shows only folders VuskVedeve created.')).toBeTruthy();
    fireEvent.click(within(row('Dropbox')).getByRole('button', { name: 'Connect' }));
    expect(within(row('Dropbox')).getByText('Waiting for Dropbox in your browser…')).toBeTruthy();
    expect((within(row('Google Drive')).getByRole('button', { name: 'Connect' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(within(row('Dropbox')).getByRole('button', { name: 'Cancel' }));
    await act(async () => {});
    expect(fake.callsOf('cloud_cancel_connect')).toHaveLength(1);
    expect(alertText()).toBeNull();
    expect(within(row('Dropbox')).getByText('Not connected')).toBeTruthy();
    expect((within(row('Google Drive')).getByRole('button', { name: 'Connect' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('a successful connect replaces its row; a disconnect shows its notice and reads the list again', async () => {
    const connected = dropbox({ connected: true, account: 'anna@berg.example', connectedAt: '2026-02-01T10:00:00Z' });
    const fake = backend().answer('cloud_connections', [dropbox()]).answer('cloud_connect', connected).answer('cloud_disconnect', null);
    await open(fake);
    await choose('Connections');
    fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    await act(async () => {});
    expect(fake.callsOf('cloud_connect')[0].args).toStrictEqual({ provider: 'dropbox' });
    expect(within(row(/^Dropbox/)).getByText('Connected')).toBeTruthy();
    expect(screen.getByText(/^anna@berg\.example · since /)).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Disconnect' }));
    await act(async () => {});
    expect(screen.getByRole('status').textContent).toBe("Dropbox is disconnected and VuskVedeve's access was revoked.");
    expect(fake.callsOf('cloud_connections')).toHaveLength(2);
    expect(screen.getByRole('button', { name: 'Connect' })).toBeTruthy();
  });

  it('another failure is shown unchanged; the reload after a disconnect fails quietly', async () => {
    const fake = backend()
      .answer('cloud_connections', [dropbox({ connected: true })])
      .fail('cloud_connect', 'Dropbox answered 503')
      .fail('cloud_disconnect', 'Dropbox refused the revocation');
    await open(fake);
    await choose('Connections');
    expect(within(row(/^Dropbox/)).getByText('Connected', { selector: '.caption' })).toBeTruthy();
    fake.fail('cloud_connections', 'should stay hidden');
    fireEvent.click(screen.getByRole('button', { name: 'Disconnect' }));
    await act(async () => {});
    expect(alertText()).toBe('Dropbox refused the revocation');
    expect(screen.queryByRole('status')).toBeNull();
  });
});

describe('Help', () => {
  const items = () => Array.from(document.querySelectorAll('.help-list > li')).map((li) => li.textContent);
  const upgrades = () => screen.queryAllByRole('button', { name: 'Upgrade' }).length;

  it('signed out: no "Upgrade"; the service without video publishing backs video up only', async () => {
    await open(backend(), { account: null });
    await choose('Help');
    expect(upgrades()).toBe(0);
    expect(items()[2]).toBe('Video is backed up on every plan. VuskVedeve doesn’t publish video yet, whatever your plan.');
    expect(items()[1]).toContain('RAW publishes on Pro and Studio plans.');
    expect(items()[1]).toContain('On Free, RAW files are backed up but held out of the gallery.');
    expect(items()[4]).toBe('Free includes up to 5 active galleries; Pro and Studio have no gallery limit. Storage depends on your plan.');
  });

  it.each([
    ['a free plan', { name: 'Free' }, 2],
    ['a plan with RAW and video', { name: 'Studio', raw: true, video: true }, 0],
  ])('with %s, video publishing on the service', async (_, plan, wanted) => {
    const fake = backend();
    const withVideo = account({ plan, profile: { ...account().profile!, plan, capabilities: ['video_publish'] } });
    await open(fake, { account: withVideo });
    await choose('Help');
    expect(upgrades()).toBe(wanted);
    expect(items()[2]).toContain('Video (MP4, MOV, MTS and more) Pro');
    expect(items()[2]).toContain('On Free, videos are backed up but not published.');
    expect(document.querySelectorAll('.help-list .plan-badge')).toHaveLength(2);
    if (wanted > 0) {
      fireEvent.click(screen.getAllByRole('button', { name: 'Upgrade' })[0]);
      await act(async () => {});
      expect(fake.callsOf('open_plan_page')).toHaveLength(1);
    }
  });

  it('"Reset it in VuskFolio" opens the forgotten-password page', async () => {
    const fake = backend();
    await open(fake);
    await choose('Help');
    expect(screen.getAllByRole('region').map((r) => r.getAttribute('aria-label')).slice(1)).toStrictEqual([
      'Signing in',
      'Backups and uploads',
      'File types and plan limits',
      'Updating VuskVedeve',
    ]);
    fireEvent.click(screen.getByRole('button', { name: 'Reset it in VuskFolio' }));
    await act(async () => {});
    expect(fake.callsOf('open_account_page')).toStrictEqual([{ cmd: 'open_account_page', args: { page: 'forgot-password' } }]);
  });
});

describe('Report and feedback', () => {
  const BUG = 'What happened?\n\nWhat did you expect?\n\nSteps to reproduce:\n1. ';
  const message = () => screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;
  const subject = () => screen.getByRole('textbox', { name: 'Subject' }) as HTMLInputElement;
  const draft = () => screen.getByRole('region', { name: 'What will be sent' }).querySelector('pre, p')!.textContent;
  const action = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;

  async function report(fake = backend()) {
    await open(fake);
    await choose('Report and feedback');
    return fake;
  }

  it('the draft is the trimmed message, with the diagnostics below a "---" line when there are any', () => {
    expect(reportDraft('  hello \n', '')).toBe('hello');
    expect(reportDraft('hello', 'App: VuskVedeve 0.2.7')).toBe('hello\n\n---\nApp: VuskVedeve 0.2.7');
    expect(reportDraft('  ', 'diag')).toBe('---\ndiag');
    expect(reportDraft('', '')).toBe('');
  });

  it('switching kinds replaces only an untouched template and returns the send state to idle', async () => {
    const fake = await report(backend().fail('send_report', 'Add a subject and a message'));
    expect(message().value).toBe(BUG);
    expect(subject().placeholder).toBe('Describe the problem in a few words');
    expect(screen.getByText(VEDEVE_SUPPORT_EMAIL).closest('p')!.textContent).toBe(
      `Goes to VuskFolio support at ${VEDEVE_SUPPORT_EMAIL}. Your email app opens with this draft, so you can check it and send it from there.`,
    );
    fireEvent.change(subject(), { target: { value: 'x' } });
    fireEvent.click(action('Open in email app'));
    await act(async () => {});
    expect(alertText()).toBe(`Add a subject and a message You can copy the draft and email it to ${VEDEVE_SUPPORT_EMAIL} yourself.`);
    fireEvent.click(screen.getByRole('button', { name: 'Send feedback' }));
    expect(message().value).toBe('');
    expect(subject().placeholder).toBe('What is it about?');
    expect(alertText()).toBeNull();
    expect(draft()).toBe('Write a message to see the draft.');
    fireEvent.change(message(), { target: { value: 'Love it' } });
    fireEvent.click(screen.getByRole('button', { name: 'Report a bug' }));
    expect(message().value).toBe('Love it');
    expect(fake.callsOf('send_report')).toHaveLength(1);
  });

  it('asks for diagnostics on opening and on every switch, uses only the newest answer, and shows a failure in the draft', async () => {
    const fake = backend();
    const answers: Array<ReturnType<typeof deferred<string>>> = [];
    fake.answer('report_diagnostics', () => {
      const d = deferred<string>();
      answers.push(d);
      return d.promise;
    });
    await report(fake);
    fireEvent.click(sw('Include app version and system'));
    fireEvent.click(sw('Include recent problems from the last job'));
    expect(fake.callsOf('report_diagnostics').map((c) => c.args)).toStrictEqual([
      { includeSystem: false, includeErrors: false },
      { includeSystem: true, includeErrors: false },
      { includeSystem: true, includeErrors: true },
    ]);
    await act(async () => answers[2].resolve('App: VuskVedeve 0.2.7 (build 1 · abc)'));
    // The older, slower answers come last and change nothing.
    await act(async () => answers[1].resolve('older'));
    await act(async () => answers[0].reject('oldest'));
    expect(draft()).toBe(`${BUG.trim()}\n\n---\nApp: VuskVedeve 0.2.7 (build 1 · abc)`);

    fireEvent.click(sw('Include app version and system'));
    await act(async () => answers[3].reject('Query returned no rows'));
    expect(draft()).toBe(`${BUG.trim()}\n\n---\n(Diagnostics unavailable: Query returned no rows)`);
    fireEvent.click(sw('Include recent problems from the last job'));
    await act(async () => answers[4].resolve(''));
    expect(draft()).toBe(BUG.trim());
    expect(draft()).not.toContain('---');
  });

  it('a subject of blanks keeps both actions disabled', async () => {
    await report();
    fireEvent.change(subject(), { target: { value: '   ' } });
    expect(action('Copy draft').disabled).toBe(true);
    expect(action('Open in email app').disabled).toBe(true);
    fireEvent.change(subject(), { target: { value: ' Crash ' } });
    expect(action('Copy draft').disabled).toBe(false);
    fireEvent.change(message(), { target: { value: ' \n ' } });
    expect(action('Open in email app').disabled).toBe(true);
  });

  it('"Copy draft" writes the address, the subject line and the draft, and "Copied" stays until the section is left', async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    await report(backend().answer('report_diagnostics', 'System: Linux · x86_64'));
    fireEvent.change(subject(), { target: { value: '  Crash on eject ' } });
    fireEvent.click(action('Copy draft'));
    await act(async () => {});
    expect(writeText).toHaveBeenCalledWith(
      `To: ${VEDEVE_SUPPORT_EMAIL}\nSubject: VuskVedeve Bug report: Crash on eject\n\n${BUG.trim()}\n\n---\nSystem: Linux · x86_64`,
    );
    expect(action('Copied')).toBeTruthy();
    fireEvent.change(subject(), { target: { value: 'Other' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send feedback' }));
    expect(action('Copied')).toBeTruthy();
    await choose('Help');
    await choose('Report and feedback');
    expect(action('Copy draft')).toBeTruthy();

    writeText.mockRejectedValueOnce(new Error('Write permission denied.'));
    fireEvent.change(subject(), { target: { value: 'x' } });
    fireEvent.click(action('Copy draft'));
    await act(async () => {});
    expect(alertText()).toBe(`Couldn’t copy: Write permission denied. You can copy the draft and email it to ${VEDEVE_SUPPORT_EMAIL} yourself.`);
  });

  it('"Open in email app" sends the kind, the trimmed subject and the draft, then says what to do next', async () => {
    const sent = deferred<null>();
    const fake = backend().answer('send_report', () => sent.promise);
    await report(fake);
    fireEvent.click(screen.getByRole('button', { name: 'Send feedback' }));
    fireEvent.change(subject(), { target: { value: ' Idea ' } });
    fireEvent.change(message(), { target: { value: ' More presets \n' } });
    fireEvent.click(action('Open in email app'));
    expect(action('Open in email app').getAttribute('aria-busy')).toBe('true');
    await act(async () => sent.resolve(null));
    expect(fake.callsOf('send_report')[0].args).toStrictEqual({ kind: 'feedback', subject: 'Idea', body: 'More presets' });
    expect(screen.getByRole('status').textContent).toBe('Your email app opened with the draft. Send it from there to finish.');
    expect(screen.getByText('Need an answer quickly? Include the steps that led to the problem.')).toBeTruthy();
  });
});

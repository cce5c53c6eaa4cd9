import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '../backend/fake';
import type { JobHistoryEntry } from '../backend/types';
import { formatClock } from '../lib/format';
import { deferred } from '../test/deferred';
import { destination, jobSnapshot } from '../test/jobs';
import { JobHistoryView } from './JobHistoryView';
import { historyDate, historyResults, jobTitle, matches, queryWords } from './history';

const entry = (id: string, over: Partial<JobHistoryEntry> = {}): JobHistoryEntry => ({
  id,
  createdAt: new Date().toISOString(),
  sourceLabel: 'EOS_DIGITAL',
  galleryId: '',
  galleryTitle: '',
  status: 'complete',
  jobNumber: null,
  jobName: null,
  files: 120,
  destinations: 2,
  verified: 120,
  published: 0,
  failed: 0,
  ...over,
});

async function open(fake: FakeBackend, props: Partial<{ searching: boolean }> = {}) {
  const opened: string[] = [];
  let closedSearch = 0;
  let closed = 0;
  const tree = (searching: boolean) => (
    <JobHistoryView
      backend={fake.api}
      searching={searching}
      onCloseSearch={() => (closedSearch += 1)}
      onOpen={(id) => opened.push(id)}
      onClose={() => (closed += 1)}
    />
  );
  const view = render(tree(props.searching ?? false));
  await act(async () => {});
  return { view, opened, closedSearch: () => closedSearch, closed: () => closed, searching: (on: boolean) => view.rerender(tree(on)) };
}

const rows = () => within(screen.getByRole('list', { name: 'Jobs' })).queryAllByRole('listitem');
const titles = () => rows().map((row) => row.querySelector('.history-row__title')!.textContent);

afterEach(() => {
  vi.useRealTimers();
});

describe('entry texts', () => {
  it.each([
    ['number and name', { jobNumber: '0412', jobName: 'Smith wedding', galleryTitle: 'G' }, '0412 Smith wedding'],
    ['name only', { jobName: 'Smith wedding' }, 'Smith wedding'],
    ['the gallery title', { galleryTitle: 'Jansen family' }, 'Jansen family'],
    ['the source label', {}, 'EOS_DIGITAL'],
  ])('the title from %s', (_name, over, title) => expect(jobTitle(entry('a', over))).toBe(title));

  it.each([
    ['all verified on two drives', {}, '120 verified on 2 drives', false],
    ['part verified on one drive', { destinations: 1, verified: 80 }, '80 of 120 verified on 1 drive', false],
    ['a backup-only job has no published part', { destinations: 1 }, '120 verified on 1 drive', false],
    ['a gallery job', { galleryId: 'g1', published: 110 }, '120 verified on 2 drives · 110 published', false],
    ['no destinations', { destinations: 0, verified: 0, files: 1 }, '1 file', false],
    ['failures', { destinations: 0, files: 2400, galleryId: 'g1', published: 2390, failed: 10 }, '2,400 files · 2,390 published · 10 failed', true],
  ])('the results of %s', (_name, over, text, failed) => expect(historyResults(entry('a', over))).toStrictEqual({ text, failed }));

  it('dates: today, late yesterday, earlier this year, another year', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2026, 2, 10, 0, 30));
    const lateYesterday = new Date(2026, 2, 9, 23, 50);
    expect(historyDate(lateYesterday.toISOString())).toBe(`Yesterday ${formatClock(lateYesterday)}`);
    const today = new Date(2026, 2, 10, 0, 5);
    expect(historyDate(today.toISOString())).toBe(`Today ${formatClock(today)}`);
    const march = new Date(2026, 0, 3, 9, 12);
    expect(historyDate(march.toISOString())).toBe(`${march.toLocaleDateString(undefined, { day: 'numeric', month: 'short' })} ${formatClock(march)}`);
    expect(historyDate(march.toISOString())).not.toContain('2026');
    const older = new Date(2024, 11, 31, 22, 0);
    expect(historyDate(older.toISOString())).toContain('2024');
  });

  describe('under a fixed time zone far from UTC', () => {
    const zone = process.env.TZ;
    beforeAll(() => {
      process.env.TZ = 'Pacific/Auckland';
    });
    afterAll(() => {
      if (zone === undefined) delete process.env.TZ;
      else process.env.TZ = zone;
    });

    it.each([
      // 23:50 on 9 March in Auckland is still 9 March in UTC, like the clock's 00:30 on the 10th.
      ['late yesterday locally, the same UTC day', '2026-03-09T10:50:00Z', 'Yesterday'],
      ['just after local midnight', '2026-03-09T11:05:00Z', 'Today'],
      ['two local days back', '2026-03-08T10:50:00Z', '8 Mar'],
      ['the last evening of the year before', '2025-12-31T09:00:00Z', '31 Dec 2025'],
    ])('%s', (_name, createdAt, day) => {
      vi.useFakeTimers({ toFake: ['Date'] });
      vi.setSystemTime(new Date('2026-03-09T11:30:00Z'));
      expect(new Date().getHours()).toBe(0);
      const text = historyDate(createdAt);
      const clock = formatClock(new Date(createdAt));
      if (day === 'Today' || day === 'Yesterday') expect(text).toBe(`${day} ${clock}`);
      else {
        const [date, month, year] = day.split(' ');
        expect(text.endsWith(` ${clock}`)).toBe(true);
        expect(text).toContain(date);
        expect(text).toContain(month);
        if (year) expect(text).toContain(year);
        else expect(text).not.toMatch(/20\d\d/);
      }
    });
  });

  it('" A7  wedding " needs both words in the title fields, never the status', () => {
    const words = queryWords(' A7  wedding ');
    expect(words).toStrictEqual(['a7', 'wedding']);
    expect(matches(entry('a', { jobName: 'Smith Wedding', sourceLabel: 'A7_CARD' }), words)).toBe(true);
    expect(matches(entry('b', { jobName: 'Smith Wedding' }), words)).toBe(false);
    expect(matches(entry('c', { galleryTitle: 'A7 tests', status: 'complete' }), queryWords('a7 finished'))).toBe(false);
    expect(matches(entry('d', { jobNumber: 'A7-01', galleryTitle: 'The wedding' }), words)).toBe(true);
  });
});

describe('the overlay', () => {
  it('lists the entries with their rows, footer and filter counts over the query', async () => {
    const fake = new FakeBackend().answer('job_history', [
      entry('a', { jobName: 'A7 wedding', status: 'complete' }),
      entry('b', { jobName: 'Wedding reception', status: 'stopped' }),
      entry('c', { jobName: 'Portraits', status: 'running', galleryId: 'g1', galleryTitle: 'Portraits' }),
    ]);
    const { opened, searching, closedSearch } = await open(fake);
    expect(titles()).toStrictEqual(['A7 wedding', 'Wedding reception', 'Portraits']);
    expect(screen.getByText('3 jobs')).toBeTruthy();
    expect(rows()[0].querySelector('.history-row__meta')!.textContent).toMatch(/^Today .* · EOS_DIGITAL · Backup only$/);
    expect(within(rows()[2]).queryByRole('button', { name: /^Remove/ })).toBeNull();
    expect(within(rows()[0]).getByRole('button', { name: 'Remove A7 wedding from history' })).toBeTruthy();
    fireEvent.click(within(rows()[1]).getByTitle('Open this job in its own tab'));
    expect(opened).toStrictEqual(['b']);

    searching(true);
    const field = screen.getByRole('searchbox', { name: 'Find a job' });
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: 'wedding' } });
    expect(titles()).toStrictEqual(['A7 wedding', 'Wedding reception']);
    fireEvent.click(screen.getByRole('button', { name: 'Filter jobs by status' }), { detail: 1 });
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toStrictEqual([
      'All (2)',
      'Finished (1)',
      'Needs attention (0)',
      'Stopped (1)',
      'Discarded (0)',
    ]);
    fireEvent.click(screen.getByRole('option', { name: 'Stopped (1)' }));
    expect(titles()).toStrictEqual(['Wedding reception']);
    fireEvent.change(field, { target: { value: 'portraits' } });
    expect(screen.getByText('No jobs match. Try other words or another status.')).toBeTruthy();
    // Escape in the field closes the bar; the bar's owner decides, the overlay stays.
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(closedSearch()).toBe(1);
    searching(false);
    searching(true);
    expect((screen.getByRole('searchbox', { name: 'Find a job' }) as HTMLInputElement).value).toBe('');
  });

  it.each([
    [[], 'No jobs yet. Jobs you start appear here, with what was backed up and published.'],
  ])('an empty history reads its text', async (list, text) => {
    await open(new FakeBackend().answer('job_history', list));
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Filter jobs by status' })).toBeNull();
    expect(screen.getByText('0 jobs')).toBeTruthy();
  });

  it('loading, then a failure as the alert with no text of its own', async () => {
    const fake = new FakeBackend();
    const answer = deferred<JobHistoryEntry[]>();
    fake.answer('job_history', () => answer.promise);
    await open(fake);
    expect(screen.getByText('Loading jobs…')).toBeTruthy();
    fake.fail('job_history', 'database is locked');
    await open(fake);
    expect(screen.getByRole('alert').textContent).toBe('database is locked');
  });

  it('removal asks first, hides the entry at once, and a failure shows its text', async () => {
    const fake = new FakeBackend().answer('job_history', [entry('a', { jobName: 'First' }), entry('b', { jobName: 'Second' })]).answer('hide_job', null);
    await open(fake);
    fireEvent.click(screen.getByRole('button', { name: 'Remove First from history' }));
    expect(screen.getByText('Remove this job from history?')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Keep it' }));
    expect(fake.callsOf('hide_job')).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: 'Remove First from history' }));
    fireEvent.click(screen.getByRole('button', { name: 'Remove' }));
    await act(async () => {});
    expect(fake.callsOf('hide_job')[0].args).toStrictEqual({ jobId: 'a' });
    expect(titles()).toStrictEqual(['Second']);
    fake.fail('hide_job', 'Job is still running');
    fireEvent.click(screen.getByRole('button', { name: 'Remove Second from history' }));
    fireEvent.click(screen.getByRole('button', { name: 'Remove' }));
    await act(async () => {});
    expect(screen.getByRole('alert').textContent).toBe('Job is still running');
    expect(titles()).toStrictEqual(['Second']);
  });
});

describe('reloading', () => {
  const progress = (jobId: string, over: Parameters<typeof jobSnapshot>[0] = {}) =>
    jobSnapshot({ jobId, running: true, status: 'running', destinations: [destination(0, '/media/a/SSD', { verified: 1 })], ...over });

  it('an entry removed while a load was in flight does not come back', async () => {
    const fake = new FakeBackend().answer('job_history', [entry('a'), entry('b', { jobName: 'Keep' })]).answer('hide_job', null);
    await open(fake);
    const slow = deferred<JobHistoryEntry[]>();
    fake.answer('job_history', () => slow.promise);
    act(() => fake.emit('job-progress', progress('b')));
    fireEvent.click(screen.getByRole('button', { name: 'Remove EOS_DIGITAL from history' }));
    fireEvent.click(screen.getByRole('button', { name: 'Remove' }));
    await act(async () => {});
    slow.resolve([entry('a'), entry('b', { jobName: 'Keep' })]);
    await act(async () => {});
    expect(titles()).toStrictEqual(['Keep']);
  });

  it('bytes and rates alone cause no load; a changed count does', async () => {
    const fake = new FakeBackend().answer('job_history', []);
    await open(fake);
    act(() => fake.emit('job-progress', progress('j')));
    await act(async () => {});
    expect(fake.callsOf('job_history')).toHaveLength(2);
    act(() => fake.emit('job-progress', progress('j', { uploadBytesPerSec: 5e6, totalBytes: 9e9, activeSeconds: 40 })));
    act(() => fake.emit('job-progress', progress('j', { destinations: [destination(0, '/media/a/SSD', { verified: 1, bytesLeft: 5, bytesPerSec: 9 })] })));
    await act(async () => {});
    expect(fake.callsOf('job_history')).toHaveLength(2);
    act(() => fake.emit('job-progress', progress('j', { destinations: [destination(0, '/media/a/SSD', { verified: 2 })] })));
    await act(async () => {});
    expect(fake.callsOf('job_history')).toHaveLength(3);
  });

  it('ten changes during one slow load cause exactly one more load, whose answer is shown', async () => {
    const fake = new FakeBackend();
    const first = deferred<JobHistoryEntry[]>();
    fake.answer('job_history', () => first.promise);
    await open(fake);
    for (let i = 1; i <= 10; i++) act(() => fake.emit('job-progress', progress('j', { counts: { totalFiles: i } })));
    await act(async () => {});
    expect(fake.callsOf('job_history')).toHaveLength(1);
    fake.answer('job_history', [entry('j', { jobName: 'Latest', status: 'complete' })]);
    first.resolve([entry('j', { jobName: 'Stale', status: 'running' })]);
    await act(async () => {});
    expect(fake.callsOf('job_history')).toHaveLength(2);
    expect(titles()).toStrictEqual(['Latest']);
  });

  it('a running job gains its remove button once its completion reloads the list', async () => {
    const fake = new FakeBackend().answer('job_history', [entry('j', { jobName: 'Live', status: 'running' })]);
    await open(fake);
    expect(within(rows()[0]).queryByRole('button', { name: /^Remove/ })).toBeNull();
    fake.answer('job_history', [entry('j', { jobName: 'Live', status: 'complete' })]);
    act(() => fake.emit('job-progress', progress('j', { running: false, status: 'complete' })));
    await act(async () => {});
    expect(within(rows()[0]).getByRole('button', { name: 'Remove Live from history' })).toBeTruthy();
  });

  it('no answer is used after the overlay closed', async () => {
    const fake = new FakeBackend();
    const answer = deferred<JobHistoryEntry[]>();
    fake.answer('job_history', () => answer.promise);
    const { view } = await open(fake);
    view.unmount();
    answer.resolve([entry('a')]);
    await act(async () => {});
    expect(fake.listenerCount('job-progress')).toBe(0);
  });
});

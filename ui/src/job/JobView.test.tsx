import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { NOT_BUILT } from '../backend/api';
import { FakeBackend } from '../backend/fake';
import type { Snapshot } from '../backend/types';
import { destination, jobSnapshot } from '../test/jobs';
import { JobView } from './JobView';

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

async function show(first: Snapshot, fake = new FakeBackend()) {
  fake.answer('get_snapshot', first);
  let closed = 0;
  const view = render(<JobView backend={fake.api} jobId={first.jobId} onClose={() => (closed += 1)} />);
  await act(async () => {});
  return { fake, view, closed: () => closed };
}

const card = (name: string) => screen.getByRole('region', { name });
const counter = (label: string) => screen.getByRole('progressbar', { name: label }).closest('.counter-card') as HTMLElement;
const tagOf = (label: string) => counter(label).querySelector('.status-chip')!.textContent;

describe('loading and following', () => {
  it('shows the loading line, then the failure text, then the first event fills the view', async () => {
    const fake = new FakeBackend();
    const answer = deferred<Snapshot>();
    fake.answer('get_snapshot', () => answer.promise);
    render(<JobView backend={fake.api} jobId="job-1" onClose={() => {}} />);
    expect(screen.getByText('Loading job…')).toBeTruthy();
    fake.fail('get_snapshot', 'Query returned no rows');
    await act(async () => {});
    const failing = new FakeBackend().fail('get_snapshot', 'Query returned no rows');
    render(<JobView backend={failing.api} jobId="job-2" onClose={() => {}} />);
    await act(async () => {});
    expect(screen.getByText('Query returned no rows')).toBeTruthy();
    act(() => failing.emit('job-progress', jobSnapshot({ jobId: 'job-2', sourceLabel: 'EOS_R5' })));
    expect(screen.getByRole('heading', { name: 'EOS_R5' })).toBeTruthy();
    // The failure stays as the view's alert: nothing clears the error while the view lives.
    expect(screen.getByRole('alert').textContent).toBe('Query returned no rows');
  });

  it('ignores progress and errors of other jobs; an error of its own stays beside the last snapshot', async () => {
    const { fake } = await show(jobSnapshot({ running: true, status: 'running', galleryTitle: 'Smith wedding' }));
    act(() => {
      fake.emit('job-progress', jobSnapshot({ jobId: 'other', status: 'complete', galleryTitle: 'Other job' }));
      fake.emit('job-error', { jobId: 'other', message: 'Disk full' });
    });
    expect(screen.getByRole('heading', { name: 'Smith wedding' })).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
    act(() => fake.emit('job-error', { jobId: 'job-1', message: 'Copy task crashed: <b>boom</b>' }));
    expect(screen.getByRole('alert').textContent).toBe('Copy task crashed: <b>boom</b>');
    expect(screen.getByRole('button', { name: 'Running. Pause job' })).toBeTruthy();
  });

  it('drops a "get_snapshot" answer that a newer "job-progress" overtook', async () => {
    const fake = new FakeBackend();
    const answer = deferred<Snapshot>();
    fake.answer('get_snapshot', () => answer.promise);
    render(<JobView backend={fake.api} jobId="job-1" onClose={() => {}} />);
    await act(async () => {});
    act(() => fake.emit('job-progress', jobSnapshot({ status: 'complete', running: false })));
    await act(async () => answer.resolve(jobSnapshot({ status: 'running', running: true })));
    expect(screen.getByText('Complete')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Stop job' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Close job' })).toBeTruthy();
  });
});

describe('head and controls', () => {
  it('titles by gallery, else source; subtitle with pairs; the average line only for a finished run', async () => {
    const { fake } = await show(
      jobSnapshot({ sourceLabel: 'EOS_R5', running: true, counts: { totalFiles: 1200, paired: 300 }, activeSeconds: 100, totalBytes: 1_048_576_000 }),
    );
    expect(screen.getByRole('heading', { name: 'EOS_R5' })).toBeTruthy();
    const subtitle = document.querySelector('.job-head__subtitle')!.textContent!;
    expect(subtitle).toMatch(/^From EOS_R5 · started .+ · 1,200 files · 300 RAW\+JPEG pairs counted once$/);
    expect(screen.queryByText(/average$/)).toBeNull();
    act(() =>
      fake.emit('job-progress', jobSnapshot({ galleryTitle: 'Smith wedding', status: 'complete', activeSeconds: 100, totalBytes: 1_048_576_000 })),
    );
    expect(screen.getByRole('heading', { name: 'Smith wedding' })).toBeTruthy();
    expect(screen.getByText('1000 MB in 1 min 40 s · 10.0 MB/s average')).toBeTruthy();
  });

  it.each([
    ['running', { running: true, status: 'running' }, 'Running. Pause job', null, ['Stop job']],
    ['paused', { running: true, paused: true, status: 'paused' }, 'Paused. Resume job', null, ['Stop job']],
    ['queued', { status: 'queued' }, null, 'Queued', ['Remove from queue']],
    ['stopped', { status: 'stopped' }, null, 'Stopped', ['Resume job', 'Close job']],
    ['complete', { status: 'complete' }, null, 'Complete', ['Close job']],
    ['attention', { status: 'attention' }, null, 'Needs attention', ['Close job']],
  ] as const)('a %s job: toggle or chip, and its footer', async (_name, shape, toggle, chip, footer) => {
    await show(jobSnapshot(shape as Partial<Snapshot>));
    if (toggle) expect(screen.getByRole('button', { name: toggle })).toBeTruthy();
    else expect(document.querySelector('.job-head .status-chip')!.textContent).toBe(chip);
    const buttons = within(document.querySelector('.job-footer__actions') as HTMLElement).getAllByRole('button');
    expect(buttons.map((b) => b.textContent!.trim())).toStrictEqual(footer);
    const queueCallout = screen.queryByText('Another job is reading this card. This one starts by itself as soon as that job finishes.');
    expect(queueCallout !== null).toBe(shape.status === 'queued');
  });

  it('the run toggle pauses and resumes with its tooltips; footer buttons call their commands', async () => {
    const fake = new FakeBackend().answer('pause_job', null).answer('resume_job', null).answer('stop_job', null);
    const { closed } = await show(jobSnapshot({ running: true, status: 'running' }), fake);
    const running = screen.getByRole('button', { name: 'Running. Pause job' });
    expect(running.getAttribute('title')).toBe('Running · press to pause');
    fireEvent.click(running);
    act(() => fake.emit('job-progress', jobSnapshot({ running: true, paused: true, status: 'paused' })));
    const paused = screen.getByRole('button', { name: 'Paused. Resume job' });
    expect(paused.getAttribute('title')).toBe('Paused · press to resume');
    fireEvent.click(paused);
    fireEvent.click(screen.getByRole('button', { name: 'Stop job' }));
    act(() => fake.emit('job-progress', jobSnapshot({ status: 'stopped' })));
    fireEvent.click(screen.getByRole('button', { name: 'Resume job' }));
    fireEvent.click(screen.getByRole('button', { name: 'Close job' }));
    await act(async () => {});
    expect(fake.calls.filter((c) => c.cmd.endsWith('_job')).map((c) => [c.cmd, c.args])).toStrictEqual([
      ['pause_job', { jobId: 'job-1' }],
      ['resume_job', { jobId: 'job-1' }],
      ['stop_job', { jobId: 'job-1' }],
      ['resume_job', { jobId: 'job-1' }],
    ]);
    expect(closed()).toBe(1);
  });

  it('a failed command shows its text unchanged', async () => {
    const fake = new FakeBackend().fail('pause_job', 'Job is not running');
    await show(jobSnapshot({ running: true }), fake);
    fireEvent.click(screen.getByRole('button', { name: 'Running. Pause job' }));
    await act(async () => {});
    expect(screen.getByRole('alert').textContent).toBe('Job is not running');
  });
});

describe('mode', () => {
  const approveEmpty = 'Stills appear here as their previews are made.';
  // The cull screen shows the back end's answer while "cull_view" is not built.
  const cullPlaceholder = NOT_BUILT;

  it.each([
    ['review', { review: true }, approveEmpty],
    ['cull', { cull: true }, cullPlaceholder],
    ['review and cull', { review: true, cull: true }, cullPlaceholder],
  ] as const)('a %s job opens in its mode', async (_name, flags, text) => {
    const fake = new FakeBackend().answer('cull_handoff', null).fail('cull_view', NOT_BUILT);
    await show(jobSnapshot(flags), fake);
    await act(async () => {});
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.queryByRole('region', { name: 'Needs attention' })).toBeNull();
  });

  it('later snapshots never switch the mode back; the switch counts previews to approve', async () => {
    const fake = new FakeBackend().answer('cull_handoff', null);
    await show(jobSnapshot({ review: true, running: true, counts: { reviewWaiting: 3 } }), fake);
    const modes = screen.getByRole('group', { name: 'Job view' });
    expect(within(modes).getAllByRole('button').map((b) => b.getAttribute('aria-label'))).toStrictEqual(['Approve · 3', 'Overview']);
    fireEvent.click(within(modes).getByRole('button', { name: 'Overview' }));
    act(() => fake.emit('job-progress', jobSnapshot({ review: true, running: true, counts: { reviewWaiting: 0 } })));
    expect(screen.getByRole('region', { name: 'Needs attention' })).toBeTruthy();
    expect(within(modes).getByRole('button', { name: 'Approve' })).toBeTruthy();
  });

  it('a job that is neither shows the overview and no switch', async () => {
    await show(jobSnapshot());
    expect(screen.queryByRole('group', { name: 'Job view' })).toBeNull();
    expect(screen.getByRole('region', { name: 'Needs attention' })).toBeTruthy();
  });
});

describe('overview', () => {
  it('a gallery-only job: no safety card, the attention card alone, previews read from the source', async () => {
    const fake = new FakeBackend().answer('drive_info', { free: 1, total: 2, label: null, kind: 'removable', volume: null, ejectable: false });
    await show(jobSnapshot({ status: 'complete', destinations: [], uploadsEnabled: true, galleryId: 'g1', counts: { photos: 10 } }), fake);
    expect(screen.queryByRole('region', { name: 'Backup safety' })).toBeNull();
    expect(card('Needs attention').parentElement!.className).toBe('job-split job-split--single');
    expect(counter('Previews made').getAttribute('title')).toBe('Delivery copies read from the source');
    expect(fake.callsOf('drive_info').map((c) => c.args.path)).toStrictEqual(['/media/anna/EOS_DIGITAL']);
  });

  it.each([
    // previews behind, uploads waiting → previews tag, gallery tag
    ['none behind', 0, 0, 'Working', 'Keeping up'],
    ['2 behind, 2 waiting', 2, 2, 'Working', 'Keeping up'],
    ['2 behind, 3 waiting', 2, 3, 'Working', 'Behind · 3'],
    ['5 behind, 5 waiting', 5, 5, 'Behind · 5', 'Keeping up'],
    ['1 behind, 6 waiting', 1, 6, 'Working', 'Behind · 6'],
    ['4 behind, 6 waiting', 4, 6, 'Working', 'Behind · 6'],
  ])('lags with %s', async (_name, behind, waiting, previewsTag, galleryTag) => {
    // 20 photos on a drive half verified: 10 could have previews.
    const previewsDone = 10 - behind;
    await show(
      jobSnapshot({
        running: true,
        uploadsEnabled: true,
        galleryId: 'g1',
        destinations: [destination(0, '/media/anna/BACKUP', { verified: 10, total: 20 })],
        counts: { photos: 20, previewsDone, uploadsDone: previewsDone - waiting },
      }),
    );
    expect(tagOf('Previews made')).toBe(previewsTag);
    expect(tagOf('In the gallery')).toBe(galleryTag);
    expect(counter('Previews made').dataset.tone).toBe(previewsTag.startsWith('Behind') ? 'warning' : 'accent');
  });

  it('counts only failed copies on full drives as failed verification', async () => {
    const { fake } = await show(
      jobSnapshot({
        destinations: [
          destination(0, '/media/anna/BACKUP', { verified: 9, failed: 1 }),
          { ...destination(1, '/media/anna/SELECTS', { verified: 2, failed: 3, total: 5 }), role: 'selects' },
        ],
      }),
    );
    expect(screen.getByText(/^1 copy failed verification\. Every full backup drive must verify every original\.$/)).toBeTruthy();
    expect(tagOf('Backup · BACKUP')).toBe('1 failed');
    expect(tagOf('Selects only · SELECTS')).toBe('3 failed');
    act(() =>
      fake.emit('job-progress', jobSnapshot({ destinations: [{ ...destination(0, '/media/anna/SELECTS', { verified: 2, failed: 3 }), role: 'selects' }] })),
    );
    expect(screen.getByText(/^Copies are still being verified\./)).toBeTruthy();
    act(() => fake.emit('job-progress', jobSnapshot({ destinations: [destination(0, '/a', { failed: 2 }), destination(1, '/b', { failed: 1 })] })));
    expect(screen.getByText(/^3 copies failed verification\./)).toBeTruthy();
  });

  it('a complete backup says the card is safe', async () => {
    await show(jobSnapshot({ status: 'complete', backupComplete: true, destinations: [destination(0, '/media/anna/BACKUP', { verified: 10 })] }));
    expect(screen.getByText('Every original is verified on every full backup drive')).toBeTruthy();
    expect(tagOf('Backup · BACKUP')).toBe('Verified');
    expect(within(card('Backup safety')).getByText('10 verified')).toBeTruthy();
  });

  it('a full drive shows its rate and time left while the job copies', async () => {
    const { fake } = await show(
      jobSnapshot({ running: true, destinations: [destination(0, '/media/anna/BACKUP', { verified: 4, bytesLeft: 600 * 1024 * 1024, bytesPerSec: 10 * 1024 * 1024 })] }),
    );
    expect(tagOf('Backup · BACKUP')).toBe('10.0 MB/s');
    expect(within(counter('Backup · BACKUP')).getByText('≈ 1 min left · 600 MB to go')).toBeTruthy();
    act(() => fake.emit('job-progress', jobSnapshot({ running: true, destinations: [destination(0, '/media/anna/BACKUP', { verified: 4, bytesLeft: 100 })] })));
    expect(within(counter('Backup · BACKUP')).getByText('Measuring speed…')).toBeTruthy();
    act(() => fake.emit('job-progress', jobSnapshot({ running: true, paused: true, destinations: [destination(0, '/media/anna/BACKUP', { verified: 4, bytesLeft: 100 })] })));
    expect(counter('Backup · BACKUP').querySelector('.counter-card__note')).toBeNull();
  });

  it.each([
    ['photos held by the plan', 2, 0, 'Publish held RAW photos'],
    ['videos held by the plan', 0, 2, 'Publish held videos'],
    ['both held', 1, 1, 'Publish held photos and videos'],
  ])('with %s, only the publish-held button and a chip without danger', async (_name, planHeld, videosHeld, label) => {
    const fake = new FakeBackend().answer('retry_failed', null);
    await show(jobSnapshot({ counts: { planHeld, videosHeld }, attentionTotal: 2 }), fake);
    const attention = card('Needs attention');
    expect(within(attention).getAllByRole('button').map((b) => b.textContent!.trim())).toStrictEqual([label]);
    expect(attention.querySelector('.status-chip')!.className).toBe('status-chip tone-neutral');
    fireEvent.click(within(attention).getByRole('button', { name: label }));
    await act(async () => {});
    expect(fake.callsOf('retry_failed')).toStrictEqual([{ cmd: 'retry_failed', args: { jobId: 'job-1' } }]);
  });

  it('failures beyond the held ones add "Retry failed" and the danger chip', async () => {
    await show(jobSnapshot({ counts: { planHeld: 1 }, attentionTotal: 3 }));
    const attention = card('Needs attention');
    expect(within(attention).getAllByRole('button').map((b) => b.textContent!.trim())).toStrictEqual(['Publish held RAW photos', 'Retry failed']);
    expect(attention.querySelector('.status-chip')!.className).toBe('status-chip tone-danger');
    expect(within(attention).getByText('3')).toBeTruthy();
  });

  it('problem rows: stage tags, the drive, the live-preview warning and the upgrade link', async () => {
    const fake = new FakeBackend().answer('open_studio_page', null).answer('open_plan_page', null);
    await show(
      jobSnapshot({
        destinations: [destination(0, '/media/anna/BACKUP')],
        attention: [
          { fileId: 1, relPath: 'DCIM/IMG_0001.JPG', stage: 'backup', reason: 'Checksum mismatch', destIdx: 0, previewLive: true, upgradeUrl: null },
          { fileId: 2, relPath: 'DCIM/IMG_0002.CR3', stage: 'plan', reason: '<img src=x onerror=alert(1)>', destIdx: null, previewLive: false, upgradeUrl: 'http://127.0.0.1:9/studio/upgrade?from=raw' },
          { fileId: 3, relPath: 'DCIM/IMG_0003.CR3', stage: 'plan', reason: 'RAW publishing needs a paid plan', destIdx: 7, previewLive: false, upgradeUrl: null },
          { fileId: 4, relPath: 'DCIM/X.HEIC', stage: 'unsupported', reason: 'Unsupported format · backed up, no preview', destIdx: null, previewLive: false, upgradeUrl: null },
        ],
        counts: { planHeld: 2 },
        attentionTotal: 4,
      }),
      fake,
    );
    const rows = card('Needs attention').querySelectorAll('.job-problem');
    expect(rows).toHaveLength(4);
    expect(rows[0].textContent).toBe('IMG_0001.JPGBackupBACKUPChecksum mismatch Preview is live, but the backup is not safe');
    expect(rows[1].querySelector('.job-problem__stage')!.textContent).toBe('Pro');
    expect(rows[1].querySelector('.job-problem__reason')!.textContent).toBe('<img src=x onerror=alert(1)>');
    expect(rows[1].querySelector('img')).toBeNull();
    expect(rows[1].querySelector('.job-problem__upgrade')!.textContent).toMatch(/Pro and Studio.*then choose Publish held RAW photos\.$/);
    expect(rows[2].querySelector('.job-problem__line')!.textContent).toBe('IMG_0003.CR3Pro');
    expect(rows[3].querySelector('.job-problem__stage')!.textContent).toBe('Skipped');
    fireEvent.click(within(rows[1] as HTMLElement).getByRole('button', { name: 'Upgrade' }));
    fireEvent.click(within(rows[2] as HTMLElement).getByRole('button', { name: 'Upgrade' }));
    await act(async () => {});
    expect(fake.calls.filter((c) => c.cmd.startsWith('open_'))).toStrictEqual([
      { cmd: 'open_studio_page', args: { url: 'http://127.0.0.1:9/studio/upgrade?from=raw' } },
      { cmd: 'open_plan_page', args: {} },
    ]);
  });

  it('the gallery card: waiting texts, first photo, the preview strip and "Open gallery"', async () => {
    const fake = new FakeBackend().answer('open_gallery', null);
    const gallery = { uploadsEnabled: true, galleryId: 'g7', running: true };
    const { fake: f } = await show(jobSnapshot({ ...gallery }), fake);
    const text = () => card('Gallery').querySelector('.job-gallery__line')!.textContent!.trim();
    expect(text()).toBe('Waiting for the first verified copy…Open gallery');
    const cases: [Partial<Snapshot>, string][] = [
      [{ offline: true }, 'Offline — backups continue, uploads resume when the connection returns'],
      [{ offline: true, destinations: [] }, 'Offline — uploads resume when the connection returns'],
      [{ destinations: [] }, 'Preparing the first previews…'],
    ];
    for (const [shape, expected] of cases) {
      act(() => f.emit('job-progress', jobSnapshot({ ...gallery, ...shape })));
      expect(text()).toBe(`${expected}Open gallery`);
    }
    act(() =>
      f.emit('job-progress', jobSnapshot({ ...gallery, firstVisibleAt: '2024-05-01T10:21:05Z', counts: { uploadsDone: 12, photos: 40 }, recentPreviews: ['/c/previews/j/1.jpg', '/c/previews/j/2.jpg'] })),
    );
    expect(text()).toMatch(/^First photo reached the gallery at .+ · 12 photos in the gallery/);
    const images = card('Gallery').querySelectorAll('.job-strip img');
    expect([...images].map((img) => [img.getAttribute('src'), img.getAttribute('loading')])).toStrictEqual([
      ['asset://localhost/c/previews/j/1.jpg', 'lazy'],
      ['asset://localhost/c/previews/j/2.jpg', 'lazy'],
    ]);
    fireEvent.click(screen.getByRole('button', { name: 'Open gallery' }));
    await act(async () => {});
    expect(f.callsOf('open_gallery')).toStrictEqual([{ cmd: 'open_gallery', args: { galleryId: 'g7' } }]);
  });

  it('the videos card and the RAW originals counter', async () => {
    await show(
      jobSnapshot({
        running: true,
        uploadsEnabled: true,
        galleryId: 'g1',
        originals: { mode: 'full', total: 8, uploaded: 3, held: 2, message: null },
        counts: { videos: 3, videosReady: 1, videosProcessing: 1, videoBytes: 3 * 1024 * 1024, videoBytesSent: 2 * 1024 * 1024 },
        videos: [
          { fileId: 5, relPath: 'DCIM/CLIP_0005.MP4', status: 'uploading', bytes: 1024 * 1024, sent: 512 * 1024 },
          { fileId: 6, relPath: 'DCIM/CLIP_0006.MP4', status: 'processing', bytes: 1024 * 1024, sent: 1024 * 1024 },
        ],
        videoNotice: 'Video publishing needs a paid plan.',
      }),
    );
    const videos = card('Videos');
    expect(videos.querySelector('.caption')!.textContent).toBe('1 of 3 in the gallery · 1 processing · 2.0 MB of 3.0 MB sent');
    expect(within(videos).getByText('Video publishing needs a paid plan. Videos are backed up, not published.')).toBeTruthy();
    expect(within(videos).getByText('Uploading · 512 KB of 1.0 MB')).toBeTruthy();
    expect(within(videos).getByText('Processing in VuskFolio')).toBeTruthy();
    expect(within(videos).getByRole('progressbar', { name: 'CLIP_0005.MP4 upload' }).getAttribute('aria-valuenow')).toBe('50');
    expect(tagOf('RAW originals')).toBe('2 waiting');
    expect(counter('RAW originals').getAttribute('title')).toBe('Private archive on VuskFolio · never added to the client gallery');
  });
});

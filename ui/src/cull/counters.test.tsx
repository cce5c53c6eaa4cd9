import { act, render, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { CullCounts, HandoffStatus, Snapshot } from '../backend/types';
import { formatDuration } from '../lib/format';
import { READY_MODELS, cullCounts } from '../test/cull';
import { destination, jobSnapshot } from '../test/jobs';
import { CullCounters } from './CullCounters';
import { ProgressEstimate, SlowJudgeCheck, cullCells } from './counters';
import type { CounterInput } from './counters';

const input = (over: Partial<Omit<CounterInput, 'counts' | 'snapshot'>> & { counts?: Partial<CullCounts>; snapshot?: Parameters<typeof jobSnapshot>[0] } = {}) => ({
  models: READY_MODELS,
  handoff: null,
  scoringLeft: null,
  judgingLeft: null,
  judgeSlow: false,
  ...over,
  counts: cullCounts({ photos: 100, scored: 100, keepers: 40, look: 10, ...over.counts }),
  snapshot: jobSnapshot({ cull: true, destinations: [destination(0, '/media/a/SSD', { verified: 100, total: 100 })], ...over.snapshot }),
});
const cell = (cells: ReturnType<typeof cullCells>, label: string) => cells.find((c) => c.label === label)!;
const handoff = (copyRequested: boolean) => ({ copyRequested }) as HandoffStatus;

describe('the counter cells', () => {
  it.each([
    ['select-first, nothing asked', { snapshot: { selectFirst: true, destinations: [destination(0, '/m', { verified: 0, total: 50 })] } }, 'Selects copied', 'Nothing copied yet · pick, then copy your selects', '0%'],
    ['select-first, copying', { handoff: handoff(true), snapshot: { selectFirst: true, destinations: [destination(0, '/m', { verified: 10, total: 50 })] } }, 'Selects copied', 'Copying your selects from the card', '20%'],
    ['select-first, copied', { handoff: handoff(true), snapshot: { selectFirst: true, destinations: [destination(0, '/m', { verified: 50, total: 50 })] } }, 'Selects copied', 'Every select is on the drive', '100%'],
    ['running copy', { snapshot: { running: true, destinations: [destination(0, '/m', { verified: 1, total: 3 })] } }, 'Copied', 'Copying from the card', '33%'],
    ['copied, with active seconds', { snapshot: { activeSeconds: 95 } }, 'Copied', `Copied in ${formatDuration(95)}`, '100%'],
    ['copied, no active seconds', { snapshot: { activeSeconds: 0 } }, 'Copied', 'Copy complete', '100%'],
    ['no destination: previews of photos', { snapshot: { destinations: [], counts: { previewsDone: 5, photos: 20 } } }, 'Copied', 'Copy complete', '25%'],
    ['no destination, no photos', { snapshot: { destinations: [], counts: { previewsDone: 0, photos: 0 } } }, 'Copied', 'Copy complete', null],
  ] as Array<[string, Parameters<typeof input>[0], string, string, string | null]>)('copy: %s', (_name, over, label, note, detail) => {
    const copy = cullCells(input(over))[0];
    expect([copy.label, copy.note, copy.detail]).toStrictEqual([label, note, detail]);
  });

  it.each([
    ['pending without estimate', { counts: { scored: 40, pending: 60 } }, '60 photos still to score', null],
    ['pending with 300 s left', { counts: { scored: 40, pending: 60 }, scoringLeft: 300 }, '60 photos still to score · ≈ 5 min left', null],
    ['done with times', { counts: { startedAt: '2026-03-09T10:00:00Z', scoredAt: '2026-03-09T10:02:05Z' } }, `Done in ${formatDuration(125)}`, null],
    ['done without times', {}, 'Every photo scored', null],
    ['one unsupported, select-first', { snapshot: { selectFirst: true, counts: { unsupported: 1 } } }, 'Every photo scored', '1 card file isn’t a photo (not culled)'],
    ['two unsupported, other job', { snapshot: { counts: { unsupported: 2 } } }, 'Every photo scored', '2 card files aren’t photos (copied, not culled)'],
  ] as Array<[string, Parameters<typeof input>[0], string, string | null]>)('AI culled: %s', (_name, over, note, hint) => {
    const scored = cell(cullCells(input(over)), 'AI culled');
    expect([scored.note, scored.hint]).toStrictEqual([note, hint]);
  });

  it('a job with no photos reads 0% with an empty bar', () => {
    const scored = cell(cullCells(input({ counts: { photos: 0, scored: 0, keepers: 0, look: 0 } })), 'AI culled');
    expect([scored.detail, scored.value, scored.total]).toStrictEqual(['0%', 0, 0]);
    expect(cell(cullCells(input({ counts: { photos: 0, scored: 0, keepers: 0, look: 0 } })), 'Keepers').note).toBe('0% of scored');
  });

  it.each([
    ['before any scoring', { counts: { scored: 0, pending: 100 } }, 'Waiting for scoring', null, null, null],
    ['still scoring', { counts: { scored: 50, pending: 50, judged: 5, judging: 10 } }, 'Waiting for scoring', 15, '33%', 'Running on the processor (no GPU)'],
    ['judging with an estimate', { counts: { judged: 30, judging: 10, judgeOnGpu: true }, judgingLeft: 300 }, 'Checking moments · ≈ 5 min left · more may be added', 40, '75%', null],
    ['judging slowly on the GPU', { counts: { judged: 30, judging: 10, judgeOnGpu: true }, judgeSlow: true }, 'Checking moments · more may be added', 40, '75%', 'Slower than usual · another app may be using the graphics card'],
    ['judged with times', { counts: { judged: 40, startedAt: '2026-03-09T10:00:00Z', doneAt: '2026-03-09T10:10:00Z' } }, `Done in ${formatDuration(600)}`, 40, '100%', null],
    ['judged without times', { counts: { judged: 40 } }, 'Every moment checked', 40, '100%', null],
  ] as Array<[string, Parameters<typeof input>[0], string, number | null, string | null, string | null]>)('Vusk AI: %s', (_name, over, note, total, detail, hint) => {
    const judge = cell(cullCells(input(over)), 'Vusk AI');
    expect([judge.note, judge.total, judge.detail, judge.hint]).toStrictEqual([note, total, detail, hint]);
  });

  const failed = { state: 'failed', message: 'Couldn’t reach the model source: refused' } as const;
  const downloading = { state: 'downloading', done: 1024, total: 4096 } as const;
  it.each([
    ['similarity model failed, photos waiting', { counts: { scored: 0, pending: 40 }, models: { ...READY_MODELS, similarity: failed } },
      'The similarity model couldn’t be downloaded: Couldn’t reach the model source: refused', 'Waiting for scoring', null],
    ['similarity model downloading', { counts: { scored: 10, pending: 30 }, models: { ...READY_MODELS, similarity: downloading } },
      'Downloading the similarity model · 1.0 KB of 4.0 KB', 'Waiting for scoring', null],
    ['both models failed', { counts: { scored: 0, pending: 40 }, models: { similarity: failed, judge: failed } },
      'The similarity model couldn’t be downloaded: Couldn’t reach the model source: refused',
      'The judge model couldn’t be downloaded: Couldn’t reach the model source: refused', null],
    ['judge model not downloaded, targets waiting on the processor', { counts: { judged: 0, judging: 12 }, models: { ...READY_MODELS, judge: { state: 'notDownloaded' } } },
      'Every photo scored', 'The judge model isn’t downloaded yet', null],
    ['judge model downloading', { counts: { judged: 0, judging: 12 }, models: { ...READY_MODELS, judge: downloading } },
      'Every photo scored', 'Downloading the judge model · 1.0 KB of 4.0 KB', null],
    ['similarity model failed with nothing left to score', { counts: { judged: 40 }, models: { ...READY_MODELS, similarity: failed } },
      'Every photo scored', 'Every moment checked', null],
    ['judge model failed with no verdict left to wait for', { counts: { judged: 40 }, models: { ...READY_MODELS, judge: failed } },
      'Every photo scored', 'Every moment checked', null],
  ] as Array<[string, Parameters<typeof input>[0], string, string, string | null]>)('a model that can’t run: %s', (_name, over, scoredNote, judgeNote, judgeHint) => {
    const cells = cullCells(input(over));
    const judge = cell(cells, 'Vusk AI');
    expect([cell(cells, 'AI culled').note, judge.note, judge.hint]).toStrictEqual([scoredNote, judgeNote, judgeHint]);
  });

  it('keepers and needs a look', () => {
    const cells = cullCells(input());
    expect(cells.map((c) => [c.label, c.tone])).toStrictEqual([
      ['Copied', 'success'],
      ['AI culled', 'accent'],
      ['Vusk AI', 'accent'],
      ['Keepers', 'success'],
      ['Needs a look', 'warning'],
    ]);
    expect([cells[3].note, cells[3].total, cells[4].note, cells[4].value]).toStrictEqual(['40% of scored', 100, 'Quick review queue', 10]);
  });
});

describe('estimates', () => {
  it('no time left until two samples 20 s apart with different counts; a fall empties the samples', () => {
    const estimate = new ProgressEstimate();
    expect(estimate.update(0, 10, 100)).toBeNull();
    expect(estimate.update(10_000, 20, 100)).toBeNull();
    expect(estimate.update(19_000, 20, 100)).toBeNull();
    // 20 photos over 20 s: 1 a second, 70 left.
    expect(estimate.update(20_000, 30, 100)).toBe(70);
    expect(estimate.update(21_000, 5, 100)).toBeNull();
    expect(estimate.update(40_000, 15, 100)).toBeNull();
    // From the fall on: 40 photos over 39 s.
    expect(estimate.update(60_000, 45, 100)).toBeCloseTo(55 / (40 / 39), 6);
    expect(estimate.update(61_000, 100, 100)).toBeNull();
  });

  it('samples older than five minutes leave while more than two remain', () => {
    const estimate = new ProgressEstimate();
    estimate.update(0, 0, 1000);
    estimate.update(100_000, 500, 1000);
    // The sample at 0 is dropped: 100 more over 200 s from the one at 100 s.
    expect(estimate.update(300_001, 600, 1000)).toBeCloseTo(400 / (100 / 200.001), 3);
  });

  it.each([
    ['on the processor never', false, [[0, 10], [70_000, 10]], 70_000, false],
    ['under 60 s of samples', true, [[0, 10], [50_000, 10]], 55_000, false],
    ['no verdict over 60 s', true, [[0, 10], [30_000, 10], [60_000, 10]], 60_000, true],
    ['more than 4 s a verdict', true, [[0, 10], [30_000, 15], [65_000, 25]], 65_000, true],
    ['4 s a verdict or faster', true, [[0, 10], [30_000, 20], [60_000, 30]], 60_000, false],
  ] as Array<[string, boolean, Array<[number, number]>, number, boolean]>)('slow judge: %s', (_name, gpu, samples, at, slow) => {
    const check = new SlowJudgeCheck();
    for (const [time, judged] of samples) check.update(time, judged, 5);
    expect(check.slow(at, 5, gpu)).toBe(slow);
  });

  it('the slow check forgets its samples once nothing waits', () => {
    const check = new SlowJudgeCheck();
    check.update(0, 10, 5);
    check.update(61_000, 10, 5);
    expect(check.slow(61_000, 5, true)).toBe(true);
    check.update(62_000, 15, 0);
    expect(check.sampling).toBe(false);
  });
});

describe('the card', () => {
  it('shows " · ≈ 5 min left" once its own samples say so, on the given clock', () => {
    let now = 0;
    const snapshot: Snapshot = jobSnapshot({ cull: true, destinations: [destination(0, '/media/a/SSD', { verified: 400, total: 400 })] });
    const view = (counts: Partial<CullCounts>) => <CullCounters counts={cullCounts({ photos: 400, ...counts })} models={READY_MODELS} snapshot={snapshot} handoff={null} now={() => now} />;
    const { rerender } = render(view({ scored: 40, pending: 360 }));
    const note = () => within(screen.getByRole('group', { name: 'AI culled' })).getByText(/still to score/).textContent;
    expect(note()).toBe('360 photos still to score');
    now = 60_000;
    act(() => rerender(view({ scored: 100, pending: 300 })));
    // 60 photos a minute: 300 left is 5 minutes.
    expect(note()).toBe('300 photos still to score · ≈ 5 min left');
    expect(screen.getAllByRole('group').map((g) => g.getAttribute('aria-label'))).toStrictEqual(['Copied', 'AI culled', 'Vusk AI', 'Keepers', 'Needs a look']);
    expect(within(screen.getByRole('group', { name: 'Vusk AI' })).getByText('Waiting for scoring')).toBeTruthy();
  });
});

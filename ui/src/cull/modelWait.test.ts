import { describe, expect, it } from 'vitest';
import type { CullModelState } from '../backend/types';
import { READY_MODELS, cullCounts } from '../test/cull';
import { judgeWait, modelWait, scoringWait } from './modelWait';
import type { CullModelRole } from './modelWait';

describe('the line of a model the cull waits for', () => {
  it.each([
    ['similarity', { state: 'ready' }, null, null],
    ['judge', { state: 'ready' }, null, null],
    ['similarity', { state: 'notDownloaded' }, 'The similarity model isn’t downloaded yet', null],
    ['judge', { state: 'notDownloaded' }, 'The judge model isn’t downloaded yet', null],
    ['similarity', { state: 'downloading', done: 0, total: 0 }, 'Downloading the similarity model…', 0],
    ['similarity', { state: 'downloading', done: 1000, total: 4000 }, 'Downloading the similarity model · 1000 B of 3.9 KB', 25],
    ['judge', { state: 'downloading', done: 2_831_155_200, total: 5_582_359_648 }, 'Downloading the judge model · 2.6 GB of 5.2 GB', 51],
    ['judge', { state: 'downloading', done: 5_582_359_648, total: 5_582_359_648 }, 'Downloading the judge model · 5.2 GB of 5.2 GB', 100],
    ['similarity', { state: 'failed', message: 'model.onnx didn’t match its published checksum' },
      'The similarity model couldn’t be downloaded: model.onnx didn’t match its published checksum', null],
    ['judge', { state: 'failed', message: 'The model download failed (HTTP 404)' }, 'The judge model couldn’t be downloaded: The model download failed (HTTP 404)', null],
  ] as Array<[CullModelRole, CullModelState, string | null, number | null]>)('%s model, %o', (role, state, text, percent) => {
    const wait = modelWait(role, state);
    expect(wait === null ? null : [wait.role, wait.text, wait.percent]).toStrictEqual(text === null ? null : [role, text, percent]);
  });
});

describe('which model holds the cull up', () => {
  const failed: CullModelState = { state: 'failed', message: 'x' };
  it.each([
    ['photos waiting, similarity model failed', { pending: 3 }, { similarity: failed }, 'similarity', null],
    ['nothing waiting, similarity model failed', { pending: 0, judging: 0 }, { similarity: failed }, null, null],
    ['photos waiting, both ready', { pending: 3, judging: 2 }, {}, null, null],
    ['verdicts waiting, judge model failed', { pending: 0, judging: 2 }, { judge: failed }, null, 'judge'],
    ['photos waiting to be scored, judge model failed', { pending: 5, judging: 0 }, { judge: failed }, null, 'judge'],
    ['every verdict in, judge model failed', { pending: 0, judging: 0, judged: 9 }, { judge: failed }, null, null],
  ] as Array<[string, Parameters<typeof cullCounts>[0], Partial<typeof READY_MODELS>, 'similarity' | null, 'judge' | null]>)(
    '%s',
    (_name, counts, models, scoring, judging) => {
      const all = { ...READY_MODELS, ...models };
      const c = cullCounts(counts);
      expect([scoringWait(c, all)?.role ?? null, judgeWait(c, all)?.role ?? null]).toStrictEqual([scoring, judging]);
    },
  );
});

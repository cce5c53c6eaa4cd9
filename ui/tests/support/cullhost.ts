// What a page host answers around a cull job's screen: signed in, idle updates, the one job shown
// in its own tab, no hand-off yet and no drive to describe.

import type { Snapshot } from '../../src/backend/types';
import type { FakeHost } from './fakehost';
import { account } from './records';

export function answerCullJob(host: FakeHost, job: Snapshot): FakeHost {
  return host
    .answer('update_status', { state: 'idle' })
    .answer('get_account', account())
    .answer('refresh_galleries', account())
    .answer('running_job_ids', [job.jobId])
    .answer('get_snapshot', job)
    .answer('cull_handoff', null)
    .answer('drive_info', () => {
      throw new Error('not a drive');
    });
}

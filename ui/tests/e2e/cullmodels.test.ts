// The cull screen of a job whose photos wait for the similarity model, against the real back end:
// with no model host reachable it shows the model's failure as the model manager tells it; with a
// model host that stalls part-way it shows how far the download has come.

import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { hasCulledJobTool, openCulledJob, writeCulledJob } from '../support/culledjob';
import type { CulledJob } from '../support/culledjob';
import { FAKE_SERVICE, FakeService } from '../support/fakeservice';
import { signedInTests } from '../support/signedintests';
import { hasTestHost } from '../support/testhost';
import type { TestHost } from '../support/testhost';

const DINO_ID = 'dinov2-small@8b1f705a';
const GEMMA_ID = 'gemma-4-e4b-it@a69f018d';

describe.skipIf(!hasTestHost || !hasCulledJobTool || FAKE_SERVICE === undefined)('the cull screen while its model can’t run', () => {
  const e2e = signedInTests();
  let job: CulledJob;

  /** The culled-job fixture with every photo back to waiting for the similarity model. */
  function writeWaitingJob(host: TestHost): void {
    job = writeCulledJob(host, 12);
    execFileSync('sqlite3', [join(host.dataFolder, 'vedeve.db'), `UPDATE files SET cull_status = 'waiting_model' WHERE job_id = '${job.jobId}' AND cull_status = 'done'`]);
  }

  const waitCard = (page: Page) => page.locator('.cull__main').getByRole('status');
  const note = (page: Page, label: string) =>
    page.getByRole('region', { name: 'Cull counters' }).getByRole('group', { name: label }).locator('.cull-stat__note').textContent();

  it('shows the failure of the similarity model in its own words, and no scoring', async () => {
    const { host, page, errors } = await e2e.signIn({ beforeStart: writeWaitingJob });
    // Every model address is the closed port: the download task fails and says why.
    let message = '';
    await expect
      .poll(
        async () => {
          const answer = await host.call('model_status');
          if (!answer.ok) return answer.error;
          const row = (answer.value as Array<{ id: string; state: { state: string; message?: string } }>).find((r) => r.id === DINO_ID);
          message = row?.state.message ?? '';
          return row?.state.state;
        },
        { timeout: 30_000 },
      )
      .toBe('failed');
    expect(message).not.toBe('');

    await openCulledJob(page, job);
    const text = `The similarity model couldn’t be downloaded: ${message}`;
    await waitCard(page).getByText(text, { exact: true }).waitFor();
    await expect.poll(() => note(page, 'AI culled'), { timeout: 30_000 }).toBe(text);
    expect(await page.getByText(/Scoring the first photos|still to score|Waiting for scoring/).count()).toBe(0);
    expect(errors).toStrictEqual([]);
  }, 90_000);

  it('shows how far the download of the similarity model has come', async () => {
    const size = 4000;
    const dino = 'd'.repeat(size);
    const models = await new FakeService(
      ['models'],
      [
        // The first 1000 bytes, then nothing more: the download stays at 1000 of 4000.
        { method: 'GET', path: '/dino', default: { status: 200, headers: { 'Content-Type': 'application/octet-stream' }, body: dino, stall_after: 1000, stall_forever: true } },
        { method: 'GET', path: '/gemma', default: { status: 404, body: 'Entry not found\n' } },
      ],
      { tls: true },
    ).start();
    try {
      const sha = (text: string) => createHash('sha256').update(text).digest('hex');
      const catalogue = e2e.folder('catalogue');
      const gemmaFile = { sha256: sha('g'), urls: [`${models.base}/gemma`], size: 1 };
      writeFileSync(
        join(catalogue, 'catalogue.json'),
        JSON.stringify({ [DINO_ID]: [{ sha256: sha(dino), urls: [`${models.base}/dino`], size }], [GEMMA_ID]: [gemmaFile, gemmaFile] }),
      );
      const { page, errors } = await e2e.signIn({
        beforeStart: writeWaitingJob,
        remotes: { VUSK_VEDEVE_TEST_CATALOGUE: join(catalogue, 'catalogue.json'), VUSK_VEDEVE_TEST_CA_FILE: models.caFile },
      });
      await openCulledJob(page, job);
      const text = 'Downloading the similarity model · 1000 B of 3.9 KB';
      await waitCard(page).getByText(text, { exact: true }).waitFor();
      expect(await waitCard(page).getByRole('progressbar', { name: 'Similarity model download' }).getAttribute('aria-valuenow')).toBe('25');
      await expect.poll(() => note(page, 'AI culled'), { timeout: 30_000 }).toBe(text);
      // The judge model's host answers 404, and the judge counter says so.
      await expect
        .poll(() => note(page, 'Vusk AI'), { timeout: 30_000 })
        .toBe('The judge model couldn’t be downloaded: The model download failed (HTTP 404)');
      expect(errors).toStrictEqual([]);
    } finally {
      await models.stop();
    }
  }, 90_000);
});

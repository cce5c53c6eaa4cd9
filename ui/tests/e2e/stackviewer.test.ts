// The stack viewer against the real back end: a culled job written before the host starts, one of
// its five-frame bursts opened with "s", its sharp previews rendered into the cache, and a reject
// made in Compare stored as the user's choice. The check waits while "cull_view",
// "cull_large_preview" or "set_cull_state" is not in this build.

import { execFileSync } from 'node:child_process';
import { existsSync, realpathSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { TestContext } from 'vitest';
import type { CullView } from '../../src/backend/types';
import { hasCulledJobTool, openCulledJob, writeCulledJob } from '../support/culledjob';
import type { CulledJob } from '../support/culledjob';
import { FAKE_SERVICE } from '../support/fakeservice';
import { signedInTests } from '../support/signedintests';
import { hasTestHost } from '../support/testhost';
import { skipUnbuilt } from '../support/waiting';

const NOT_BUILT_TEXT = "This isn't available in this build yet.";

describe.skipIf(!hasTestHost || !hasCulledJobTool || FAKE_SERVICE === undefined)('the stack viewer against the real back end', () => {
  const e2e = signedInTests();
  let job: CulledJob;

  const viewer = (page: Page) => page.locator('dialog.stack-viewer');

  /** Selects the burst's card in the stack grid and opens it with "s". */
  async function openBurst(page: Page, stackId: number): Promise<void> {
    await page.locator(`.cull-card[data-stack-id="${stackId}"] .cull-card__button`).click();
    await page.keyboard.press('s');
    await viewer(page).waitFor();
  }

  it('"s" opens a five-frame burst; Survey shows its sharp previews; "x" in Compare stores the reject', async (ctx: TestContext) => {
    const { host, page, errors } = await e2e.signIn({
      beforeStart: (host) => {
        job = writeCulledJob(host);
      },
    });
    // Meanwhile the screen shows the back end's sentence in its status card.
    await skipUnbuilt(
      ctx,
      host,
      'cull_view',
      async () => {
        await openCulledJob(page, job);
        const card = page.locator('.cull__status');
        await card.waitFor();
        await expect.poll(() => card.textContent()).toBe(NOT_BUILT_TEXT);
      },
      { jobId: job.jobId },
    );
    const record = ((await host.call('cull_view', { jobId: job.jobId })) as { ok: true; value: CullView }).value;
    const burst = record.stacks.find((stack) => stack.photoIds.length === 5);
    expect(burst).toBeDefined();
    const names = new Map(record.photos.map((photo) => [photo.name, photo.id]));

    // Meanwhile the viewer opens and keeps showing the thumbnails.
    await skipUnbuilt(
      ctx,
      host,
      'cull_large_preview',
      async () => {
        await openCulledJob(page, job);
        await openBurst(page, burst!.id);
        expect(await viewer(page).getByText('Stack · 5 frames').count()).toBe(1);
        await page.keyboard.press('n');
        const images = viewer(page).locator('img.viewer-image__img');
        await expect.poll(() => images.count()).toBe(5);
        await page.waitForTimeout(500);
        const sources = await images.evaluateAll((list) => list.map((image) => (image as HTMLImageElement).src));
        for (const src of sources) expect(src).toMatch(/\/cull\/\d+\.jpg$/);
      },
      { jobId: job.jobId, fileId: burst!.photoIds[0], edge: 2560 },
    );
    // Removing a choice the fixture never made changes nothing.
    await skipUnbuilt(
      ctx,
      host,
      'set_cull_state',
      async () => {
        await openCulledJob(page, job);
        await openBurst(page, burst!.id);
        await page.keyboard.press('x');
        await page.getByText(NOT_BUILT_TEXT).first().waitFor();
      },
      { jobId: job.jobId, fileId: burst!.photoIds[0], state: null },
    );

    await openCulledJob(page, job);
    await openBurst(page, burst!.id);
    expect(await viewer(page).getByText('Stack · 5 frames').count()).toBe(1);

    await page.keyboard.press('n');
    const images = viewer(page).locator('img.viewer-image__img');
    await expect.poll(() => images.count()).toBe(5);
    // Lazy cells load once seen; the survey shows every cell at once.
    await expect
      .poll(() => images.evaluateAll((list) => list.filter((image) => (image as HTMLImageElement).src.endsWith('_2560_r0.jpg')).length), { timeout: 30_000 })
      .toBe(5);
    for (const src of await images.evaluateAll((list) => list.map((image) => (image as HTMLImageElement).src))) {
      const path = decodeURIComponent(new URL(src).pathname.replace(/^\/__asset/, ''));
      expect(existsSync(path)).toBe(true);
      expect(realpathSync(path).startsWith(`${realpathSync(host.cacheFolder)}/`)).toBe(true);
    }

    await page.keyboard.press('c');
    const candidate = viewer(page).getByRole('button', { name: /^Candidate: / });
    expect(await candidate.getAttribute('aria-pressed')).toBe('true');
    const candidateName = /^Candidate: (.+), \w+$/.exec((await candidate.getAttribute('aria-label'))!)![1];
    expect(await viewer(page).locator('.stack-viewer__acted-name').textContent()).toBe(candidateName);
    await page.keyboard.press('x');
    const sql = (statement: string) => execFileSync('sqlite3', [join(host.dataFolder, 'vedeve.db'), statement], { encoding: 'utf8' }).trim();
    await expect
      .poll(() => sql(`SELECT cull_override FROM files WHERE job_id = '${job.jobId}' AND id = ${names.get(candidateName)}`))
      .toBe('reject');

    await page.keyboard.press('Escape');
    await viewer(page).waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Unstacked: every frame in shooting order' }).click();
    await page.getByRole('group', { name: 'Cull photos', exact: true }).getByRole('button', { name: `${candidateName}, Rejected`, exact: true }).waitFor();
    expect(errors).toStrictEqual([]);
  }, 120_000);
});

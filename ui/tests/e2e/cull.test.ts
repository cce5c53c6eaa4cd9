// The cull screen against the real back end: a culled job written before the host starts, opened
// from the history. Checks wait while "cull_view" is not in this build.

import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { TestContext } from 'vitest';
import type { CullView } from '../../src/backend/types';
import { hasCulledJobTool, writeCulledJob } from '../support/culledjob';
import type { CulledJob } from '../support/culledjob';
import { FAKE_SERVICE } from '../support/fakeservice';
import type { SignedInSession } from '../support/signedin';
import { signedInTests } from '../support/signedintests';
import { hasTestHost } from '../support/testhost';
import { skipUnbuilt } from '../support/waiting';

const NOT_BUILT_TEXT = "This isn't available in this build yet.";

describe.skipIf(!hasTestHost || !hasCulledJobTool || FAKE_SERVICE === undefined)('the cull screen against the real back end', () => {
  const e2e = signedInTests();
  let job: CulledJob;

  function start(clock = false): Promise<SignedInSession> {
    return e2e.signIn({
      beforeStart: (host) => {
        job = writeCulledJob(host);
      },
      beforeLoad: clock ? (context) => context.clock.install() : undefined,
    });
  }

  /** Opens the fixture's job from the history; a cull job opens on its cull screen. */
  async function openFromHistory(page: Page): Promise<void> {
    await page.getByRole('button', { name: 'Job history' }).click();
    const list = page.getByRole('region', { name: 'Job history' }).getByRole('list', { name: 'Jobs' });
    const row = list.getByRole('listitem').filter({ has: page.getByText(job.title, { exact: true }) });
    await row.getByTitle('Open this job in its own tab').click();
    await page.locator(`.job-tab-wrap[data-job-id="${job.jobId}"] [role="tab"][aria-selected="true"]`).waitFor();
  }

  /** Meanwhile the screen shows the back end's sentence in its status card, unchanged. */
  const statusCardFallback = (page: Page) => async () => {
    await openFromHistory(page);
    const card = page.locator('.cull__status');
    await card.waitFor();
    await expect.poll(() => card.textContent()).toBe(NOT_BUILT_TEXT);
  };

  const sql = (statement: string) => execFileSync('sqlite3', [join(e2e.session.host.dataFolder, 'vedeve.db'), statement], { encoding: 'utf8' }).trim();
  const number = (page: Page, label: string) =>
    page.getByRole('region', { name: 'Cull counters' }).getByRole('group', { name: label }).locator('.cull-stat__number').textContent();

  it('shows the counters, stores a decision by key and keeps choice, layout and size over a reload', async (ctx: TestContext) => {
    const { host, page, errors } = await start();
    await skipUnbuilt(ctx, host, 'cull_view', statusCardFallback(page), { jobId: job.jobId });
    const answer = await host.call('cull_view', { jobId: job.jobId });
    const record = (answer as { ok: true; value: CullView }).value;
    expect(record.counts.photos).toBe(job.photos);

    await openFromHistory(page);
    await expect.poll(() => number(page, 'AI culled')).toBe(String(record.counts.scored));
    await expect.poll(() => number(page, 'Keepers')).toBe(String(record.counts.keepers));

    // "x" on the selected photo stores "reject" as the user's choice.
    const selected = page.getByRole('complementary', { name: 'Selected photo' });
    await selected.getByText(/^IMG_/).first().waitFor();
    const name = (await selected.getByText(/^IMG_/).first().textContent())!;
    await page.keyboard.press('x');
    await expect.poll(() => sql(`SELECT cull_override FROM files WHERE job_id = '${job.jobId}' AND rel_path = '${name}'`)).toBe('reject');

    // Layout and size are stored in the page and survive a reload; the choice lives in the store.
    await page.getByRole('button', { name: 'Details view' }).click();
    await page.reload();
    await openFromHistory(page);
    await expect.poll(() => page.getByRole('button', { name: 'Details view' }).getAttribute('aria-pressed')).toBe('true');
    await page.getByRole('button', { name: 'Grid' }).click();
    await page.keyboard.press('+');
    await page.reload();
    await openFromHistory(page);
    await expect.poll(() => page.getByRole('slider', { name: 'Photo size' }).getAttribute('aria-valuetext')).toBe('Large');
    expect(sql(`SELECT cull_override FROM files WHERE job_id = '${job.jobId}' AND rel_path = '${name}'`)).toBe('reject');
    expect(errors).toStrictEqual([]);
  });

  it('a verdict stored and a "cull-progress" event update "Vusk AI" by themselves', async (ctx: TestContext) => {
    const { host, page, context } = await start(true);
    await skipUnbuilt(ctx, host, 'cull_view', statusCardFallback(page), { jobId: job.jobId });
    await openFromHistory(page);
    const before = Number(await number(page, 'Vusk AI'));
    // A photo the judge has not seen yet gets its verdict, as the judge would store it.
    const waiting = sql(`SELECT id FROM files WHERE job_id = '${job.jobId}' AND judge_model IS NULL ORDER BY id LIMIT 1`);
    const model = sql(`SELECT judge_model FROM files WHERE job_id = '${job.jobId}' AND judge_model IS NOT NULL LIMIT 1`);
    sql(
      `UPDATE files SET judge_moment = 'speech', judge_keep = 8, judge_issues = '[]', judge_model = '${model}', judge_status = 'done' WHERE job_id = '${job.jobId}' AND id = ${waiting}`,
    );
    await host.request('/__test/emit', { method: 'POST', body: JSON.stringify({ event: 'cull-progress', payload: { jobId: job.jobId } }) });
    await context.clock.runFor(4100);
    await expect.poll(async () => Number(await number(page, 'Vusk AI'))).toBe(before + 1);
  });

  it('a word of a keeper\'s moment narrows the Decision count to the matching selects', async (ctx: TestContext) => {
    const { host, page } = await start();
    await skipUnbuilt(ctx, host, 'cull_view', statusCardFallback(page), { jobId: job.jobId });
    // The sort files the keepers into the Selects, and the search index mirrors them.
    const sorted = await host.call('sort_cull', { jobId: job.jobId });
    expect(sorted.ok).toBe(true);
    const found = async () => {
      const answer = await host.call('search_job_selects', { jobId: job.jobId, query: 'dance' });
      return answer.ok ? (answer.value as number[]).length : -1;
    };
    await expect.poll(found).toBeGreaterThan(0);
    await openFromHistory(page);
    const all = page.getByRole('button', { name: 'Decision', exact: true });
    await expect.poll(() => all.textContent()).toMatch(/^Show: All \(\d+\)$/);
    const total = Number(/\((\d+)\)/.exec((await all.textContent())!)![1]);
    await page.getByRole('searchbox', { name: "Search this job's selects" }).fill('dance');
    const shown = async () => Number(/\((\d+)\)/.exec((await all.textContent())!)![1]);
    await expect.poll(shown).toBeLessThan(total);
    expect(await shown()).toBeGreaterThan(0);
  });
});

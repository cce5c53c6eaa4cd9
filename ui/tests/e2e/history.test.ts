// The job history overlay against the real back end: two copy jobs started through the bridge on
// generated cards, one stopped and one run to the end while the overlay is open.

import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import type { JobHistoryEntry } from '../../src/backend/types';
import { FAKE_SERVICE } from '../support/fakeservice';
import { signedInTests } from '../support/signedintests';
import { hasTestHost } from '../support/testhost';

/** A camera card of `files` JPEG-named files of `size` bytes, each with its own bytes. */
function makeCard(root: string, name: string, files: number, size: number): string {
  const dir = join(root, name, 'DCIM', '100CANON');
  mkdirSync(dir, { recursive: true });
  for (let n = 1; n <= files; n += 1) {
    const bytes = Buffer.alloc(size, n);
    bytes.write(`${name} IMG_${n} #${n * 7919}`);
    writeFileSync(join(dir, `IMG_${String(n).padStart(4, '0')}.JPG`), bytes);
  }
  return join(root, name);
}

describe.skipIf(!hasTestHost || FAKE_SERVICE === undefined)('the job history against the real back end', () => {
  const e2e = signedInTests();

  it('lists a stopped and a finished job, reloads as a job ends, removes for good and opens a job in its tab', async () => {
    const root = e2e.folder('history');
    const volumes = join(root, 'volumes');
    const drives = join(root, 'drives');
    const session = await e2e.signIn({ remotes: { VUSK_VEDEVE_VOLUMES: volumes, VUSK_VEDEVE_TEST_COPY_RATE: String(32 * 1024) } });
    const { host, page } = session;
    const history = async () => {
      const answer = await host.call('job_history');
      if (!answer.ok) throw new Error(`job_history: ${answer.error}`);
      return answer.value as JobHistoryEntry[];
    };
    const start = async (card: string, jobName: string) => {
      const destinations = [join(drives, jobName, 'SSD-A'), join(drives, jobName, 'T7')];
      destinations.forEach((folder) => mkdirSync(folder, { recursive: true }));
      const answer = await host.call('start_job', {
        request: { source: card, sourceLabel: 'CARD', destinations, jobName, previewLongEdge: 2048, previewQuality: 85, pairMode: 'jpeg' },
      });
      if (!answer.ok) throw new Error(`start_job: ${answer.error}`);
      return answer.value as string;
    };

    const first = await start(makeCard(volumes, 'CARD_A', 8, 64 * 1024), 'First');
    await host.call('stop_job', { jobId: first });
    await expect.poll(async () => (await history()).find((e) => e.id === first)?.status, { timeout: 30_000 }).toBe('stopped');
    const second = await start(makeCard(volumes, 'CARD_B', 4, 32 * 1024), 'Second');

    await page.getByRole('button', { name: 'Job history' }).click();
    const overlay = page.getByRole('region', { name: 'Job history' });
    const list = overlay.getByRole('list', { name: 'Jobs' });
    await list.waitFor();
    const row = (title: string) => list.getByRole('listitem').filter({ has: page.getByText(title, { exact: true }) });
    expect(await list.locator('.history-row__title').allTextContents()).toStrictEqual(['Second', 'First']);
    // While it runs, the second job cannot be removed; once it completes the list reloads by itself.
    if ((await history()).find((e) => e.id === second)?.status === 'running') {
      expect(await row('Second').getByRole('button', { name: /^Remove/ }).count()).toBe(0);
    }
    await row('Second').getByRole('button', { name: 'Remove Second from history' }).waitFor({ timeout: 60_000 });
    expect(await list.locator('.status-chip').allTextContents()).toStrictEqual(['Finished', 'Stopped']);
    expect(await row('Second').locator('.history-row__meta').textContent()).toMatch(/^Today \S.* · CARD · Backup only$/);
    expect(await row('Second').locator('.history-row__results').textContent()).toBe('4 verified on 2 drives');

    await overlay.getByRole('button', { name: 'Filter jobs by status' }).click();
    const options = await page.getByRole('option').allTextContents();
    expect(options).toContain('Finished (1)');
    expect(options).toContain('Stopped (1)');
    await page.keyboard.press('Escape');

    await row('Second').getByRole('button', { name: 'Remove Second from history' }).click();
    await page.getByRole('button', { name: 'Remove', exact: true }).click();
    await expect.poll(() => list.locator('.history-row__title').allTextContents()).toStrictEqual(['First']);
    await overlay.getByRole('button', { name: 'Done' }).click();
    await page.getByRole('button', { name: 'Job history' }).click();
    await list.waitFor();
    expect(await list.locator('.history-row__title').allTextContents()).toStrictEqual(['First']);

    await row('First').getByTitle('Open this job in its own tab').click();
    await overlay.waitFor({ state: 'detached' });
    expect(await page.locator(`.job-tab-wrap[data-job-id="${first}"] [role="tab"]`).getAttribute('aria-selected')).toBe('true');
    expect(session.errors).toStrictEqual([]);
  }, 180_000);
});

// The Lightroom hand-off from a culled job's tab against the real back end: a culled job written
// before the host starts and opened from the history. Once its working drive is sorted the job head
// offers "Send Selects to Lightroom"; pressing it places the importer's request below the host's
// home folder and the head then says when the job was sent.

import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Locator, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { HandoffStatus } from '../../src/backend/types';
import { formatClock24, formatCount } from '../../src/lib/format';
import { hasCulledJobTool, openCulledJob, writeCulledJob } from '../support/culledjob';
import type { CulledJob } from '../support/culledjob';
import { FAKE_SERVICE } from '../support/fakeservice';
import { signedInTests } from '../support/signedintests';
import type { TestHost } from '../support/testhost';
import { hasTestHost } from '../support/testhost';

/** How long a check waits for the back end's sort and the page on a busy machine. */
const SOON = { timeout: 30_000 };

describe.skipIf(!hasTestHost || !hasCulledJobTool || FAKE_SERVICE === undefined)('the Lightroom hand-off against the real back end', () => {
  const e2e = signedInTests();
  let job: CulledJob;

  /** The importer's folder below the host's home folder. */
  const pending = (host: TestHost) => join(host.folder('home'), 'Library', 'Application Support', 'VuskVedeve', 'lightroom', 'pending');
  const sql = (host: TestHost, statement: string) =>
    execFileSync('sqlite3', ['-cmd', '.timeout 2000', join(host.dataFolder, 'vedeve.db'), statement], { encoding: 'utf8' }).trim();

  async function handoffStatus(host: TestHost): Promise<HandoffStatus> {
    const answer = await host.call('cull_handoff', { jobId: job.jobId });
    if (!answer.ok) throw new Error(`cull_handoff: ${answer.error}`);
    return answer.value as HandoffStatus;
  }

  /**
   * Signs in with the culled job, opens its tab (which starts the sort of its working drive), waits
   * for the sort to end and opens the tab again, as a photographer coming back to the job would:
   * the head then offers the hand-off. Answers the tab.
   */
  async function openSorted(): Promise<{ host: TestHost; page: Page; errors: string[]; view: Locator }> {
    const { host, page, errors } = await e2e.signIn({
      beforeStart: (h) => {
        job = writeCulledJob(h);
      },
    });
    await openCulledJob(page, job);
    const view = page.locator(`.job-view[data-job-id="${job.jobId}"]`);
    await view.locator('.handoff-summary').waitFor(SOON);
    await expect.poll(async () => (await handoffStatus(host)).state, SOON).toBe('sorted');
    await page.reload();
    await page.getByText(`${e2e.session.account.workspace.name} · Connected`).waitFor();
    await openCulledJob(page, job);
    await view.getByRole('button', { name: 'Send Selects to Lightroom' }).waitFor(SOON);
    return { host, page, errors, view };
  }

  it('"Send Selects to Lightroom" places the request for the Selects folder, and the head says the job was sent', async () => {
    const { host, errors, view } = await openSorted();
    const sorted = await handoffStatus(host);
    expect(sorted.selects?.photos).toBeGreaterThan(0);
    expect(await view.locator('.handoff-summary__line').textContent()).toContain(`Selects ${formatCount(sorted.selects!.photos)}`);
    expect(existsSync(pending(host))).toBe(false);

    await view.getByRole('button', { name: 'Send Selects to Lightroom' }).click();
    const sentLine = view.getByText(/^Sent to Lightroom at /);
    await sentLine.waitFor(SOON);
    expect(await view.getByRole('button', { name: 'Send Selects to Lightroom' }).count()).toBe(0);
    expect(await view.getByRole('alert').count()).toBe(0);

    // The job's mark is the time the head shows, and the status reads "sent" from now on.
    const sentAt = sql(host, `SELECT handoff_at FROM jobs WHERE id = '${job.jobId}'`);
    expect(sentAt).not.toBe('');
    expect(await sentLine.textContent()).toBe(`Sent to Lightroom at ${formatClock24(sentAt)}`);
    const sent = await handoffStatus(host);
    expect(sent.state).toBe('sent');
    expect(sent.sentAt).toBe(sentAt);

    // One complete request under its final name, nothing temporary beside it.
    expect(readdirSync(pending(host))).toStrictEqual([`${job.jobId}.json`]);
    const text = readFileSync(join(pending(host), `${job.jobId}.json`), 'utf8');
    expect(text.endsWith('\n')).toBe(false);
    const request = JSON.parse(text) as Record<string, unknown>;
    expect(Object.keys(request)).toStrictEqual(['createdAt', 'jobId', 'jobName', 'others', 'selects', 'smartPreviews', 'version']);
    expect(request.jobId).toBe(job.jobId);
    expect(request.selects).toBe(sent.selects!.path);
    expect(request.others).toBe(existsSync(sent.others?.path ?? '') ? sent.others!.path : null);
    expect(request.smartPreviews).toBe(true);
    expect(request.version).toBe(1);
    expect(String(request.createdAt) <= sentAt).toBe(true);
    // The photographer's keepers are in that folder.
    expect(readdirSync(String(request.selects), { recursive: true }).length).toBeGreaterThan(0);
    expect(errors).toStrictEqual([]);
  }, 120_000);

  it('a job already sent from elsewhere answers on the tab\'s error line and keeps the one request', async () => {
    const { host, view } = await openSorted();
    // Sent meanwhile (another window of the same job): the page still offers the hand-off.
    const first = await host.call('send_to_lightroom', { jobId: job.jobId });
    expect(first.ok).toBe(true);
    const request = readFileSync(join(pending(host), `${job.jobId}.json`), 'utf8');

    await view.getByRole('button', { name: 'Send Selects to Lightroom' }).click();
    await expect.poll(() => view.getByRole('alert').textContent(), SOON).toBe('These photos were already sent to Lightroom.');
    expect(readdirSync(pending(host))).toStrictEqual([`${job.jobId}.json`]);
    expect(readFileSync(join(pending(host), `${job.jobId}.json`), 'utf8')).toBe(request);
  }, 120_000);
});

describe.skipIf(!hasTestHost || !hasCulledJobTool || FAKE_SERVICE === undefined)('a sidecar the sort could not write, on the job tab', () => {
  const e2e = signedInTests();

  it('shows its problem after the automatic sort, and "Sort again" clears it once the file is mended', async () => {
    let job: CulledJob | undefined;
    const { host, page, errors } = await e2e.signIn({
      beforeStart: (h) => {
        job = writeCulledJob(h, 60, { brokenSidecar: true });
      },
    });
    const culled = job!;
    const handoffStatus = async (): Promise<HandoffStatus> => {
      const answer = await host.call('cull_handoff', { jobId: culled.jobId });
      if (!answer.ok) throw new Error(`cull_handoff: ${answer.error}`);
      return answer.value as HandoffStatus;
    };
    const line = "IMG_0001.CR2: couldn't write its XMP sidecar (This sidecar isn't valid XMP: it isn't UTF-8)";

    // Opening the tab starts the sort in the background; later checks still carry its problem.
    await openCulledJob(page, culled);
    const view = page.locator(`.job-view[data-job-id="${culled.jobId}"]`);
    await view.locator('.handoff-summary').waitFor(SOON);
    await expect.poll(async () => (await handoffStatus()).state, SOON).toBe('sorted');
    const sorted = await handoffStatus();
    expect(sorted.problems).toStrictEqual([line]);
    await page.reload();
    await page.getByText(`${e2e.session.account.workspace.name} · Connected`).waitFor();
    await openCulledJob(page, culled);
    const warning = view.locator('.handoff-summary__problems');
    await warning.waitFor(SOON);
    expect(await warning.textContent()).toContain('1 photo could not be moved');
    expect(await view.locator('.handoff-summary__line').getAttribute('title')).toContain(line);
    await view.locator('.handoff-summary__path').click();
    await expect.poll(() => view.getByRole('dialog', { name: 'Where the photos were sorted' }).textContent(), SOON).toContain(line);
    await page.keyboard.press('Escape');

    // The photographer mends the sidecar where the sort put it and sorts again.
    const sidecar = [sorted.selects?.path, sorted.others?.path]
      .filter((folder): folder is string => folder !== undefined)
      .flatMap((folder) => (existsSync(folder) ? readdirSync(folder, { recursive: true }).map((name) => join(folder, String(name))) : []))
      .find((path) => path.endsWith('IMG_0001.xmp'));
    expect(sidecar).toBeDefined();
    writeFileSync(sidecar!, '<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about=""/></rdf:RDF></x:xmpmeta>\n');
    await view.getByRole('button', { name: 'Sort again' }).click();
    await expect.poll(() => warning.count(), SOON).toBe(0);
    expect((await handoffStatus()).problems).toStrictEqual([]);
    expect(readFileSync(sidecar!, 'utf8')).toContain('vusk:State=');
    expect(errors).toStrictEqual([]);
  }, 120_000);
});

// The approve mode against the real back end: a gallery job with approve before upload, started
// through "start_job" on a card of generated JPEGs, opened in its tab. Approving three of its
// stills sends those three, and only those, to the gallery fake.

import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, renameSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { NOT_BUILT } from '../../src/backend/api';
import { FAKE_SERVICE } from '../support/fakeservice';
import { signedInTests } from '../support/signedintests';
import { hasTestHost } from '../support/testhost';
import { skipUnbuilt } from '../support/waiting';

const MAKE_PREVIEWS = new URL('../../../tests/media/make_review_previews.sh', import.meta.url).pathname;
const PHOTOS = 4;

describe.skipIf(!hasTestHost || FAKE_SERVICE === undefined)('the approve mode against the real back end', () => {
  const e2e = signedInTests();

  it('a gallery job held for approval shows the approve mode; approving three stills uploads those three', async (ctx) => {
    const root = e2e.folder('approve');
    const volumes = join(root, 'volumes');
    const card = join(volumes, 'EOS_DIGITAL');
    const dcim = join(card, 'DCIM', '100CANON');
    execFileSync(MAKE_PREVIEWS, [dcim, String(PHOTOS), '640']);
    for (const name of readdirSync(dcim)) renameSync(join(dcim, name), join(dcim, name.toUpperCase()));
    const backup = join(root, 'drives', 'SSD-A');
    mkdirSync(backup, { recursive: true });
    // The copy is slowed so that the job still runs when the page opens again: its tab comes back.
    const session = await e2e.signIn({ remotes: { VUSK_VEDEVE_VOLUMES: volumes, VUSK_VEDEVE_TEST_COPY_RATE: String(4 * 1024) } });
    const { host, page, fake } = session;

    const started = await host.call('start_job', {
      request: {
        source: card,
        sourceLabel: 'CARD',
        destinations: [backup],
        gallery: { id: 'g1', title: 'Smith wedding' },
        review: true,
        previewLongEdge: 2048,
        previewQuality: 85,
        pairMode: 'jpeg',
      },
    });
    if (!started.ok) throw new Error(`start_job: ${started.error}`);
    const jobId = started.value as string;
    await page.reload();
    await page.getByText(`${session.account.workspace.name} · Connected`).waitFor();
    await page.locator(`.job-tab-wrap[data-job-id="${jobId}"] [role="tab"]`).click();
    const view = page.locator(`.job-view[data-job-id="${jobId}"]`);
    await view.getByRole('group', { name: 'Job view' }).waitFor();
    expect(await view.getByRole('button', { name: /^Approve/ }).first().getAttribute('aria-pressed')).toBe('true');

    await skipUnbuilt(
      ctx,
      host,
      'review_items',
      async () => {
        await expect.poll(() => view.getByRole('alert').textContent()).toBe(NOT_BUILT);
        expect(await view.getByText('Stills appear here as their previews are made.').count()).toBe(1);
        expect(await view.textContent()).not.toContain('isn’t available');
      },
      { jobId },
    );

    const stills = view.locator('.approve-still');
    await expect.poll(() => stills.count(), { timeout: 60_000 }).toBe(PHOTOS);
    const names = await stills.locator('.approve-still__name').allTextContents();
    const chosen = names.slice(0, 3);
    for (const name of chosen) await view.getByRole('checkbox', { name: `Select ${name}` }).check();
    await view.getByRole('button', { name: 'Approve 3' }).click();
    await expect.poll(() => stills.count()).toBe(PHOTOS - 3);
    expect(await view.getByRole('button', { name: 'Approved 3' }).count()).toBe(1);

    // The held still never leaves; the three approved ones reach the gallery.
    const uploads = () => fake.requests('PUT', '/api/lightroom/publish');
    await expect.poll(async () => (await uploads()).length, { timeout: 60_000 }).toBe(3);
    const held = names[3];
    for (const request of await uploads()) expect(JSON.stringify(request.headers)).not.toContain(held);
    await page.waitForTimeout(1000);
    expect(await uploads()).toHaveLength(3);
    expect(session.errors).toStrictEqual([]);
  }, 180_000);
});

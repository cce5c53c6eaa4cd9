import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, BrowserContext, BrowserContextOptions, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { MIN_WINDOW, WINDOW, launchBrowser, watchErrors } from '../support/browser';
import { FakeHost } from '../support/fakehost';
import { GLOBALS } from '../support/policy';
import { account } from '../support/records';

const SHOTS = new URL('../../test-results/', import.meta.url).pathname;
const GB = 1024 ** 3;
const CARD = { path: '/media/anna/EOS_DIGITAL', label: 'EOS_DIGITAL' };
const GALLERIES = [
  'Anderson Portraits', 'Baker Family', 'Carter Newborn', 'Dalton Engagement', 'Evans Headshots',
  'Fischer Wedding', 'Garcia Quinceañera', 'Hughes Reunion', 'Smith Wedding',
].map((title, i) => ({ id: `g${i}`, title, photoCount: 40 * (i + 1) }));

let browser: Browser;
let host: FakeHost;
let contexts: BrowserContext[] = [];

beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});
beforeEach(async () => {
  host = await new FakeHost().start();
  const signedIn = account({ galleries: GALLERIES, manage: true });
  const drives: Record<string, { free: number; total: number; label: string | null; kind: string }> = {
    '/media/anna/T7/Backups': { free: 420 * GB, total: 931 * GB, label: 'T7 Shield', kind: 'removable' },
    '/srv/backup': { free: 10 * GB, total: 250 * GB, label: null, kind: 'local' },
  };
  const picks = ['/media/anna/T7/Backups', '/srv/backup'];
  host
    .answer('update_status', { state: 'idle' })
    .answer('running_job_ids', [])
    .answer('get_account', signedIn)
    .answer('refresh_galleries', signedIn)
    .answer('list_cards', [])
    .answer('unfinished_jobs', [])
    .answer('warm_source', null)
    .answer('scan_source', ({ path }: Record<string, unknown>) => ({
      path, files: 1284, bytes: 12 * GB, photos: 1240, unsupported: 3, raw: 620, jpeg: 620, images: 0, other: 2, unreadable: [], linksOutside: [],
      pairs: 618, rawOnly: 2, video: 42, videoPublishable: 40, formats: null, sourceFiles: 1284, sourceBytes: 12 * GB, undated: 0, facesUnknown: 0,
    }))
    .answer('source_events', { events: [], cameras: [], undated: 0, undatedFiles: [], gapSecs: 10800 })
    .answer('plan_job_folder', ({ query }: Record<string, unknown>) => {
      const q = query as { jobName: string; destinations: string[] };
      return { folder: q.destinations.length ? q.jobName || '2026-03-01 EOS_DIGITAL' : null, cardFolder: null, cardNumber: null };
    })
    .answer('drive_info', ({ path }: Record<string, unknown>) => ({ volume: null, ejectable: false, ...drives[path as string] }))
    .answer('drive_speed', ({ path }: Record<string, unknown>) => (path === '/srv/backup' ? 143.6 : 312))
    .answer('cloud_connections', [
      { provider: 'dropbox', name: 'Dropbox', available: true, connected: true, account: 'anna@berg.example', connectedAt: null },
      { provider: 'box', name: 'Box', available: true, connected: true, account: 'anna@berg.example', connectedAt: null },
      { provider: 'googleDrive', name: 'Google Drive', available: true, connected: false, account: null, connectedAt: null },
    ])
    .answer('cloud_folders', [
      { id: 'f1', name: 'Client work' },
      { id: 'f2', name: 'Shoots 2026' },
      { id: 'f3', name: 'Weddings' },
    ])
    .answer('list_collections', { collections: [{ id: 'c1', name: 'Ceremony', photoCount: 120 }], unsortedCount: 30 })
    .answer('create_gallery', {
      status: 'limitReached',
      message: 'Your VuskFolio plan has reached its gallery limit. Archive or delete a gallery, or upgrade your plan.',
      upgradeUrl: 'http://127.0.0.1:9/studio/settings/plan',
    })
    .answer('busy_source', { id: 'j0', name: 'Morning ceremony card' })
    .answer('plugin:dialog|open', () => picks.shift() ?? null);
});
afterEach(async () => {
  await Promise.all(contexts.map((context) => context.close()));
  contexts = [];
  await host.stop();
});

async function openPage(options: BrowserContextOptions): Promise<{ page: Page; errors: string[] }> {
  const context = await browser.newContext(options);
  contexts.push(context);
  await context.addInitScript({ path: GLOBALS });
  const page = await context.newPage();
  const errors = watchErrors(page);
  await page.goto(host.url);
  await page.getByRole('heading', { name: 'New vedeve job' }).waitFor({ state: 'attached' });
  await page.evaluate(() => document.fonts.ready);
  return { page, errors };
}

async function shot(page: Page, name: string, width: number) {
  expect(await page.evaluate(() => document.documentElement.scrollWidth), name).toBeLessThanOrEqual(width);
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, `newjob-${name}.png`) });
}

describe('the new-job view in the window', () => {
  it.each([
    ['wide', WINDOW],
    ['narrowest', MIN_WINDOW],
  ])('lays out its states and pickers in the %s window (screenshots)', async (size, options) => {
    const width = options.viewport!.width;
    const { page, errors } = await openPage(options);
    await page.getByText('Insert a memory card').waitFor();
    await shot(page, `${size}-no-source`, width);

    host.emit('cards-changed', [CARD]);
    await page.getByText('1,284 files', { exact: true }).waitFor();
    const addDrive = async () => {
      await page.getByRole('button', { name: 'Add destination' }).click();
      await page.getByRole('menuitem', { name: /Drive or folder/ }).click();
    };
    await addDrive();
    await addDrive();
    await page.getByText('~312 MB/s').waitFor();
    await page.getByText('~144 MB/s').waitFor();
    await page.getByLabel('Job number').fill('2411');
    await page.getByLabel('Job name').fill('Smith Wedding');
    await page.getByText('Not enough free space on backup').waitFor();
    await shot(page, `${size}-card-two-drives`, width);

    await page.getByRole('button', { name: 'Add destination' }).click();
    await page.getByRole('menu', { name: 'Add a backup destination' }).waitFor();
    await shot(page, `${size}-destination-menu`, width);
    await page.getByRole('menuitem', { name: /Dropbox folder/ }).click();
    await page.getByRole('button', { name: 'Weddings' }).waitFor();
    await page.getByRole('button', { name: 'New folder' }).click();
    await page.getByLabel('New folder in Dropbox').fill('Smith Wedding');
    await shot(page, `${size}-cloud-picker`, width);
    await page.getByRole('button', { name: 'Cancel' }).click();

    await page.getByRole('button', { name: 'Upload', exact: true }).click();
    await page.getByRole('button', { name: 'Choose a gallery' }).click();
    await page.getByRole('searchbox', { name: 'Search galleries' }).waitFor();
    await shot(page, `${size}-gallery-list`, width);
    await page.getByRole('option', { name: /^Smith Wedding/ }).click();
    await page.getByText('Smith Wedding · previews').waitFor();
    await shot(page, `${size}-upload-gallery`, width);

    await page.getByRole('button', { name: 'Smith Wedding' }).click();
    await page.getByRole('button', { name: 'New gallery…' }).click();
    await page.getByRole('button', { name: 'Create' }).click();
    await page.getByRole('dialog', { name: 'Gallery limit reached' }).waitFor();
    await shot(page, `${size}-gallery-limit`, width);
    await page.getByRole('button', { name: 'Close', exact: true }).click();

    await page.getByRole('button', { name: 'Start job' }).click();
    await page.getByRole('dialog', { name: 'This card is already being copied' }).waitFor();
    await shot(page, `${size}-busy-dialog`, width);
    expect(errors).toStrictEqual([]);
  }, 120_000);
});

describe('the publishing column', () => {
  function planned(capabilities: string[], plan: { raw: boolean; video: boolean }) {
    const base = account({ galleries: GALLERIES, manage: true });
    return { ...base, profile: { ...base.profile!, capabilities, plan: { name: 'Free', ...plan } }, plan: { name: 'Free', ...plan } };
  }

  it.each([
    ['wide', WINDOW],
    ['narrowest', MIN_WINDOW],
  ])('shows delivery, review, RAW originals and both plan notes in the %s window (screenshots)', async (size, options) => {
    const width = options.viewport!.width;
    host.answer('upload_probe', 42.5).answer('source_speed', 95);

    // A plan without RAW or video: originals are refused with the reason and both upsell rows show.
    const held = planned(['originals_archive', 'video_publish'], { raw: false, video: false });
    host.answer('get_account', held).answer('refresh_galleries', held);
    let { page, errors } = await openPage(options);
    host.emit('cards-changed', [CARD]);
    await page.getByText('1,284 files', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Upload', exact: true }).click();
    await page.getByText('RAW originals need a VuskFolio plan with RAW.').waitFor();
    await page.getByText('2 RAW photos will be backed up but not published.', { exact: false }).waitFor();
    await page.getByText('40 videos will be backed up but not published.', { exact: false }).waitFor();
    await page.getByText(/at 43 Mbps$/).waitFor();
    await page.getByRole('group', { name: 'Photos to publish' }).evaluate((row) => row.scrollIntoView({ block: 'center' }));
    await shot(page, `${size}-publish-not-allowed`, width);
    expect(errors).toStrictEqual([]);

    // A plan with RAW and video: originals offered, review on, the delivery editor open.
    const paid = planned(['originals_archive', 'video_publish'], { raw: true, video: true });
    host.answer('get_account', paid).answer('refresh_galleries', paid);
    ({ page, errors } = await openPage(options));
    host.emit('cards-changed', [CARD]);
    await page.getByText('1,284 files', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Upload', exact: true }).click();
    await page.getByRole('switch', { name: /Approve before upload/ }).check();
    await page.getByText('Nothing publishes until you approve it').waitFor();
    await page.getByRole('button', { name: 'Edit' }).click();
    await page.getByLabel('Long edge (px)').fill('3072');
    await page.getByRole('button', { name: /Upload RAW originals to VuskFolio/ }).click();
    await page.getByRole('option', { name: 'Full card' }).click();
    await page.getByText('Every RAW, privately, while the card copies').waitFor();
    await page.getByText('42 videos will be backed up. With Approve before upload on, videos aren’t published.').waitFor();
    await page.getByRole('group', { name: 'Photos to publish' }).evaluate((row) => row.scrollIntoView({ block: 'center' }));
    await shot(page, `${size}-publish-allowed-review`, width);
    expect(errors).toStrictEqual([]);
  }, 120_000);
});

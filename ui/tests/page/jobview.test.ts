import { copyFileSync, mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, BrowserContext, BrowserContextOptions, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { DriveInfo, Snapshot } from '../../src/backend/types';
import { destination, handoff, jobSnapshot } from '../../src/test/jobs';
import { MIN_WINDOW, WINDOW, launchBrowser, watchErrors } from '../support/browser';
import { FakeHost } from '../support/fakehost';
import { GLOBALS } from '../support/policy';
import { account } from '../support/records';

const SHOTS = new URL('../../test-results/', import.meta.url).pathname;
// Six distinct preview files, as the cache holds them: one picture under six names.
const PREVIEW_DIR = mkdtempSync(join(tmpdir(), 'vusk-previews-'));
const PREVIEWS = Array.from({ length: 6 }, (_, i) => {
  const path = join(PREVIEW_DIR, `${600 - i}.png`);
  copyFileSync(new URL('../../src/assets/vuskfolio-mark.png', import.meta.url).pathname, path);
  return path;
});
const GiB = 1024 ** 3;
let browser: Browser;
let host: FakeHost;
let contexts: BrowserContext[] = [];

beforeAll(async () => {
  browser = await launchBrowser();
  mkdirSync(SHOTS, { recursive: true });
});
afterAll(async () => {
  await browser?.close();
});
beforeEach(async () => {
  host = await new FakeHost().start();
  PREVIEWS.forEach((path) => host.assets.add(path));
  host.answer('update_status', { state: 'idle' }).answer('get_account', account()).answer('refresh_galleries', account());
});
afterEach(async () => {
  await Promise.all(contexts.map((context) => context.close()));
  contexts = [];
  await host.stop();
});

/** Opens the window on one job tab, with the drives "drive_info" knows. */
async function openJob(job: Snapshot, size: BrowserContextOptions = WINDOW, drives: Record<string, DriveInfo> = {}): Promise<{ page: Page; errors: string[] }> {
  host
    .answer('running_job_ids', [job.jobId])
    .answer('get_snapshot', job)
    .answer('drive_info', ({ path }: Record<string, unknown>) => {
      const info = drives[path as string];
      if (!info) throw new Error('No such file or directory (os error 2)');
      return info;
    });
  const context = await browser.newContext({ ...size, permissions: ['clipboard-read', 'clipboard-write'] });
  contexts.push(context);
  await context.addInitScript({ path: GLOBALS });
  const page = await context.newPage();
  const errors = watchErrors(page);
  await page.goto(host.url);
  await page.getByRole('tab', { name: new RegExp(job.galleryTitle || job.sourceLabel) }).click();
  await page.locator(`.job-view[data-job-id="${job.jobId}"]`).waitFor();
  await page.evaluate(() => document.fonts.ready);
  return { page, errors };
}

const removable = (volume: string, label: string | null): DriveInfo => ({ free: 200 * GiB, total: 1000 * GiB, label, kind: 'removable', volume, ejectable: true });
const CARD = '/media/anna/EOS_DIGITAL';
const backups = [destination(0, '/media/anna/SSD-A/2024-05-01 Smith Wedding'), destination(1, '/media/anna/T7/2024-05-01 Smith Wedding')];

const JOBS: Record<string, Snapshot> = {
  running: jobSnapshot({
    jobId: 'running',
    running: true,
    sourceLabel: 'EOS_DIGITAL',
    source: CARD,
    destinations: backups.map((d, i) => ({ ...d, verified: 312 - i * 40, total: 480, bytesLeft: (168 + i * 40) * 45 * 1024 ** 2, bytesPerSec: (180 - i * 60) * 1024 ** 2 })),
    counts: { totalFiles: 480, paired: 120 },
  }),
  complete: jobSnapshot({
    jobId: 'complete',
    status: 'complete',
    sourceLabel: 'EOS_DIGITAL',
    source: CARD,
    destinations: backups.map((d) => ({ ...d, verified: 480, total: 480 })),
    backupComplete: true,
    activeSeconds: 1460,
    totalBytes: 21.6 * GiB,
    counts: { totalFiles: 480 },
  }),
  attention: jobSnapshot({
    jobId: 'attention',
    status: 'attention',
    galleryTitle: 'Jansen family',
    galleryId: 'g2',
    uploadsEnabled: true,
    sourceLabel: 'CARD_B',
    source: '/media/anna/CARD_B',
    destinations: [{ ...backups[0], verified: 238, failed: 2, total: 240 }],
    counts: { totalFiles: 240, photos: 236, previewsDone: 230, previewsFailed: 1, uploadsDone: 226, uploadsFailed: 1, planHeld: 3, unsupported: 1 },
    firstVisibleAt: '2024-05-01T10:21:07Z',
    attentionTotal: 8,
    attention: [
      { fileId: 11, relPath: 'DCIM/100CANON/IMG_0011.JPG', stage: 'backup', reason: 'Checksum mismatch after copy', destIdx: 0, previewLive: true, upgradeUrl: null },
      { fileId: 12, relPath: 'DCIM/100CANON/IMG_0012.JPG', stage: 'backup', reason: 'Input/output error (os error 5)', destIdx: 0, previewLive: false, upgradeUrl: null },
      { fileId: 40, relPath: 'DCIM/100CANON/IMG_0040.JPG', stage: 'preview', reason: 'Preview failed', destIdx: null, previewLive: false, upgradeUrl: null },
      { fileId: 41, relPath: 'DCIM/100CANON/IMG_0041.JPG', stage: 'upload', reason: 'Upload failed', destIdx: null, previewLive: false, upgradeUrl: null },
      { fileId: 60, relPath: 'DCIM/100CANON/IMG_0060.HEIC', stage: 'unsupported', reason: 'Unsupported format · backed up, no preview', destIdx: null, previewLive: false, upgradeUrl: null },
      { fileId: 70, relPath: 'DCIM/100CANON/IMG_0070.CR3', stage: 'plan', reason: 'RAW photos publish on a paid VuskFolio plan.', destIdx: null, previewLive: false, upgradeUrl: null },
    ],
  }),
  gallery: jobSnapshot({
    jobId: 'gallery',
    running: true,
    galleryTitle: 'Smith wedding',
    galleryId: 'g1',
    uploadsEnabled: true,
    sourceLabel: 'EOS_DIGITAL',
    source: CARD,
    destinations: [{ ...backups[0], verified: 400, total: 480, bytesLeft: 80 * 45 * 1024 ** 2, bytesPerSec: 150 * 1024 ** 2 }],
    originals: { mode: 'full', total: 120, uploaded: 44, pending: 76 },
    counts: { totalFiles: 486, photos: 480, previewsDone: 320, uploadsDone: 300, videos: 6, videosReady: 2, videosProcessing: 1, videoBytes: 6 * 350 * 1024 ** 2, videoBytesSent: 3.4 * 350 * 1024 ** 2 },
    uploadBytesPerSec: 2.4 * 1024 ** 2,
    firstVisibleAt: '2024-05-01T10:21:07Z',
    recentPreviews: PREVIEWS,
    videos: [
      { fileId: 501, relPath: 'DCIM/100CANON/MVI_0501.MP4', status: 'uploading', bytes: 350 * 1024 ** 2, sent: 140 * 1024 ** 2 },
      { fileId: 502, relPath: 'DCIM/100CANON/MVI_0502.MP4', status: 'processing', bytes: 350 * 1024 ** 2, sent: 350 * 1024 ** 2 },
      { fileId: 503, relPath: 'DCIM/100CANON/MVI_0503.MP4', status: 'pending', bytes: 350 * 1024 ** 2, sent: 0 },
      { fileId: 504, relPath: 'DCIM/100CANON/MVI_0504.MP4', status: 'ready', bytes: 350 * 1024 ** 2, sent: 350 * 1024 ** 2 },
    ],
  }),
};

const DRIVES = {
  [CARD]: removable(CARD, 'EOS_DIGITAL'),
  [backups[0].path]: removable('/media/anna/SSD-A', 'SSD-A'),
  [backups[1].path]: removable('/media/anna/T7', 'T7'),
};

describe('the job tab in the window', () => {
  for (const [name, size] of [
    ['wide', WINDOW],
    ['narrow', MIN_WINDOW],
  ] as const) {
    it.each(Object.keys(JOBS))(`a %s job, ${name} (screenshot)`, async (kind) => {
      const job = JOBS[kind];
      const { page, errors } = await openJob(job, size, DRIVES);
      const view = page.locator('.job-view');
      if (kind === 'complete') await page.getByRole('region', { name: 'Unplug safely' }).waitFor();
      if (kind === 'gallery') await page.locator('.job-strip img').first().waitFor();
      const narrow = size.viewport!.width <= 960;
      const columns = await page.locator('.job-counters').evaluate((el) => getComputedStyle(el).gridTemplateColumns.split(' ').length);
      const cards = await page.locator('.job-counters > .counter-card').count();
      expect(columns).toBe(narrow ? Math.min(2, cards) : cards);
      if (kind === 'gallery') {
        const strip = await page.locator('.job-strip').evaluate((el) => getComputedStyle(el).gridTemplateColumns.split(' ').length);
        expect(strip).toBe(narrow ? 3 : 6);
      }
      expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(size.viewport!.width);
      expect(await view.textContent()).not.toMatch(/isn['’]t available in this build yet/);
      await page.screenshot({ path: join(SHOTS, `job-${kind}-${name}.png`) });
      await page.locator('.tab-view:not([hidden])').evaluate((el) => el.scrollTo(0, el.scrollHeight));
      await page.screenshot({ path: join(SHOTS, `job-${kind}-${name}-end.png`) });
      expect(errors).toStrictEqual([]);
    });
  }

  it('the hand-off summary with its folder popover; "Show folder" reveals the common folder', async () => {
    host.answer('cull_handoff', handoff({ notSorted: 1, problems: ['IMG_0093.CR3: Permission denied (os error 13)'] })).answer('plugin:opener|reveal_item_in_dir', null);
    const job = jobSnapshot({ jobId: 'cull', cull: true, status: 'complete', sourceLabel: 'EOS_DIGITAL', destinations: [backups[0]] });
    for (const [name, size] of [
      ['wide', WINDOW],
      ['narrow', MIN_WINDOW],
    ] as const) {
      const { page, errors } = await openJob(job, size);
      await page.getByRole('button', { name: '/media/anna/SSD/Job' }).click();
      await page.getByRole('dialog', { name: 'Where the photos were sorted' }).waitFor();
      await page.screenshot({ path: join(SHOTS, `handoff-summary-${name}.png`) });
      await page.keyboard.press('Escape');
      await page.getByRole('button', { name: 'Show folder' }).click();
      await expect.poll(() => host.calls.filter((c) => c.cmd === 'plugin:opener|reveal_item_in_dir').length).toBeGreaterThan(0);
      expect(errors).toStrictEqual([]);
    }
    expect(host.calls.find((c) => c.cmd === 'plugin:opener|reveal_item_in_dir')!.args).toStrictEqual({ path: '/media/anna/SSD/Job' });
  });

  const SHARES: Record<string, unknown> = {
    link: { status: 'link', url: 'https://folio.example.invalid/g/smith-wedding-8f2k', passwordProtected: true, expiresAt: '2031-03-04T12:00:00Z', studioUrl: 'http://127.0.0.1:9/studio/galleries/g1/share' },
    off: { status: 'off', studioUrl: 'http://127.0.0.1:9/studio/galleries/g1/share' },
    missingScope: { status: 'missingScope' },
    error: null,
  };
  for (const [name, size] of [
    ['wide', WINDOW],
    ['narrow', MIN_WINDOW],
  ] as const) {
    it.each(Object.keys(SHARES))(`the share panel reading %s, ${name} (screenshot)`, async (view) => {
      if (view === 'error') host.fail('gallery_share', 'VuskFolio is busy. Try again in a moment.');
      else host.answer('gallery_share', SHARES[view]);
      const { page, errors } = await openJob({ ...JOBS.gallery, running: false, status: 'complete' }, size, DRIVES);
      await page.getByRole('button', { name: 'Share link' }).click();
      const panel = page.getByRole('dialog', { name: 'Gallery share link' });
      await panel.getByRole('button').first().waitFor();
      const box = await panel.boundingBox();
      expect(box!.x).toBeGreaterThanOrEqual(0);
      expect(box!.x + box!.width).toBeLessThanOrEqual(size.viewport!.width);
      if (view === 'link') {
        await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe('Copy link');
        await panel.getByRole('button', { name: 'Copy link' }).click();
        await panel.getByRole('button', { name: 'Copied' }).waitFor();
        expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('https://folio.example.invalid/g/smith-wedding-8f2k');
      }
      await page.screenshot({ path: join(SHOTS, `share-${view}-${name}.png`) });
      expect(errors).toStrictEqual([]);
    });
  }
});

import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, BrowserContextOptions } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { SearchHit, SearchStatus } from '../../src/backend/types';
import { MIN_WINDOW, WINDOW, launchBrowser, watchErrors } from '../support/browser';
import { FakeHost } from '../support/fakehost';
import { GLOBALS } from '../support/policy';
import { account } from '../support/records';

const SHOTS = new URL('../../test-results/', import.meta.url).pathname;
const MAKE_PREVIEWS = new URL('../../../tests/media/make_review_previews.sh', import.meta.url).pathname;
// Thumbnails below a folder of their own, as the cache's "search-thumbs" folder holds them.
const THUMBS = join(mkdtempSync(join(tmpdir(), 'vusk-search-')), 'search-thumbs');
const thumb = (i: number) => join(THUMBS, `IMG_${String(i).padStart(4, '0')}.jpg`);

const STATUS: SearchStatus = {
  model: { state: 'ready' },
  index: { state: 'indexing', done: 1840, total: 2600, perPhotoMs: 420 },
  folders: [
    { id: 1, path: '/home/ana/Pictures/Weddings 2025', photos: 2100, indexed: 1340, failed: 4 },
    { id: 2, path: '/media/ana/T7/Archive/Portraits', photos: 500, indexed: 500, failed: 0 },
  ],
};
const hit = (id: number, over: Partial<SearchHit> = {}): SearchHit => ({
  id,
  path: `/home/ana/Pictures/Weddings 2025/Berg/IMG_${4000 + id}.JPG`,
  name: `IMG_${4000 + id}.JPG`,
  score: 0.62,
  thumb: thumb((Math.abs(id) % 6) + 1),
  thumbVersion: null,
  weak: false,
  jobId: null,
  jobName: null,
  moment: null,
  ...over,
});
const PHOTOS = [1, 2, 3, 4, 5].map((id) => hit(id));
const SELECTS = [
  hit(-1, { jobId: 'j1', jobName: '0412 Berg wedding', moment: 'first-dance', path: '/media/ana/SSD/0412/IMG_0412.JPG', name: 'IMG_0412.JPG' }),
  hit(-2, { jobId: 'j1', jobName: '0412 Berg wedding', moment: 'first-dance', thumb: null, name: 'IMG_0413.CR3' }),
];

let browser: Browser;
let host: FakeHost;
beforeAll(async () => {
  execFileSync(MAKE_PREVIEWS, [THUMBS, '6', '480']);
  browser = await launchBrowser();
  mkdirSync(SHOTS, { recursive: true });
}, 120_000);
afterAll(async () => {
  await browser?.close();
});
beforeEach(async () => {
  host = await new FakeHost().start();
  host.assetRoots.add(THUMBS);
  host.answer('update_status', { state: 'idle' }).answer('get_account', account()).answer('refresh_galleries', account()).answer('running_job_ids', []);
});
afterEach(async () => {
  await host.stop();
});

/** The working window with the search overlay opened from the header. */
async function openSearch(size: BrowserContextOptions) {
  const context = await browser.newContext(size);
  await context.addInitScript({ path: GLOBALS });
  const page = await context.newPage();
  const errors = watchErrors(page);
  await page.goto(host.url);
  await page.getByRole('button', { name: 'Search photos' }).click();
  return { context, page, errors };
}

describe.each([
  ['wide', WINDOW],
  ['narrowest', MIN_WINDOW],
] as Array<[string, BrowserContextOptions]>)('the photo search overlay, %s', (name, size) => {
  it('shows results, selects and the searched folders (screenshot); Done returns to the tabs', async () => {
    host.answer('search_status', STATUS).answer('search_photos', PHOTOS).answer('search_selects', SELECTS);
    const { context, page, errors } = await openSearch(size);
    const overlay = page.getByRole('region', { name: 'Photo search' });
    const field = overlay.getByRole('searchbox', { name: 'Describe the photo' });
    await field.waitFor();
    expect(await field.evaluate((el) => el === document.activeElement)).toBe(true);
    await field.fill('first dance under lights');
    await page.keyboard.press('Enter');
    const photos = overlay.getByRole('list', { name: 'Photos found' });
    await photos.waitFor();
    expect(host.calls.filter((c) => c.cmd.startsWith('search_') && c.cmd !== 'search_status').map((c) => [c.cmd, c.args])).toStrictEqual([
      ['search_photos', { query: 'first dance under lights' }],
      ['search_selects', { query: 'first dance under lights' }],
    ]);
    // Thumbnails load lazily: those on screen must have arrived.
    await page.waitForFunction(() =>
      [...document.querySelectorAll<HTMLImageElement>('.search-result img')]
        .filter((img) => img.getBoundingClientRect().top < innerHeight)
        .every((img) => img.complete && img.naturalWidth > 0),
    );
    await page.evaluate(() => document.fonts.ready);
    expect(await overlay.getByRole('region', { name: 'Selects in 0412 Berg wedding' }).count()).toBe(1);
    expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(size.viewport!.width);
    await page.screenshot({ path: join(SHOTS, `search-${name}.png`) });
    await overlay.evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await page.screenshot({ path: join(SHOTS, `search-folders-${name}.png`) });

    await overlay.getByRole('button', { name: 'Done' }).click();
    await overlay.waitFor({ state: 'detached' });
    expect(await page.locator('.app-main').isVisible()).toBe(true);
    expect(errors).toStrictEqual([]);
    await context.close();
  });

  it('offers the model download while no model is installed (screenshot)', async () => {
    host.answer('search_status', { model: { state: 'downloading', done: 120 * 1024 * 1024, total: 310 * 1024 * 1024 }, index: { state: 'idle' }, folders: [] });
    const { context, page, errors } = await openSearch(size);
    await page.getByRole('heading', { name: 'Download the search model' }).waitFor();
    await page.evaluate(() => document.fonts.ready);
    expect(await page.getByText('120 MB of 310 MB').count()).toBe(1);
    await page.screenshot({ path: join(SHOTS, `search-model-${name}.png`) });
    expect(errors).toStrictEqual([]);
    await context.close();
  });
});

import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, BrowserContext, BrowserContextOptions, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { ReviewItem } from '../../src/backend/types';
import { jobSnapshot } from '../../src/test/jobs';
import { MIN_WINDOW, WINDOW, launchBrowser, watchErrors } from '../support/browser';
import { FakeHost } from '../support/fakehost';
import { GLOBALS } from '../support/policy';
import { account } from '../support/records';

const SHOTS = new URL('../../test-results/', import.meta.url).pathname;
const MAKE_PREVIEWS = new URL('../../../tests/media/make_review_previews.sh', import.meta.url).pathname;
const COUNT = 14;
// Generated previews below a folder of their own, as the cache's "previews" folder holds them.
const PREVIEWS = join(mkdtempSync(join(tmpdir(), 'vusk-review-')), 'previews');
const previewPath = (i: number) => join(PREVIEWS, `IMG_${String(i).padStart(4, '0')}.jpg`);

let browser: Browser;
let host: FakeHost;
let contexts: BrowserContext[] = [];
let store: Map<number, ReviewItem>;
/** When set, "edit_photo" waits for it before answering. */
let editGate: Promise<void> | null;

beforeAll(async () => {
  execFileSync(MAKE_PREVIEWS, [PREVIEWS, String(COUNT), '1200']);
  browser = await launchBrowser();
  mkdirSync(SHOTS, { recursive: true });
}, 120_000);
afterAll(async () => {
  await browser?.close();
});
beforeEach(async () => {
  editGate = null;
  store = new Map(
    Array.from({ length: COUNT }, (_, i) => {
      const fileId = 101 + i;
      const path = previewPath(i + 1);
      return [fileId, { fileId, name: `DCIM/100CANON/IMG_${fileId}.JPG`, previewPath: path, basePath: path, approved: false, rotate: 0, straighten: 0 }];
    }),
  );
  host = await new FakeHost().start();
  host.assetRoots.add(PREVIEWS);
  host
    .answer('update_status', { state: 'idle' })
    .answer('get_account', account())
    .answer('refresh_galleries', account())
    .answer('drive_info', () => {
      throw new Error('No such file or directory (os error 2)');
    })
    .answer('review_items', () => [...store.values()])
    .answer('edit_photo', async ({ fileId, rotate, straighten }: Record<string, unknown>) => {
      if (editGate) await editGate;
      const item = { ...store.get(fileId as number)!, rotate: rotate as number, straighten: straighten as number };
      store.set(item.fileId, item);
      return item;
    })
    .answer('approve_photos', ({ fileIds }: Record<string, unknown>) => {
      for (const id of fileIds as number[]) store.set(id, { ...store.get(id)!, approved: true });
      return null;
    });
});
afterEach(async () => {
  await Promise.all(contexts.map((context) => context.close()));
  contexts = [];
  await host.stop();
});

const REVIEW = jobSnapshot({
  jobId: 'review',
  running: true,
  review: true,
  galleryTitle: 'Smith wedding',
  galleryId: 'g1',
  uploadsEnabled: true,
  destinations: [],
  counts: { totalFiles: COUNT, photos: COUNT, previewsDone: COUNT, reviewWaiting: COUNT },
});

async function openApprove(size: BrowserContextOptions = WINDOW): Promise<{ page: Page; errors: string[] }> {
  host.answer('running_job_ids', [REVIEW.jobId]).answer('get_snapshot', REVIEW);
  const context = await browser.newContext(size);
  contexts.push(context);
  await context.addInitScript({ path: GLOBALS });
  const page = await context.newPage();
  const errors = watchErrors(page);
  await page.goto(host.url);
  await page.getByRole('tab', { name: /Smith wedding/ }).click();
  await page.getByRole('listbox', { name: 'Stills' }).waitFor();
  await page.evaluate(() => document.fonts.ready);
  return { page, errors };
}

const calls = (cmd: string) => host.calls.filter((c) => c.cmd === cmd);
const still = (page: Page, fileId: number) => page.locator(`.approve-still[data-file-id="${fileId}"]`);
const currentId = (page: Page) => page.locator('.approve-still[aria-current="true"]').getAttribute('data-file-id').then(Number);
const tickedIds = (page: Page) =>
  page.locator('.approve-still[aria-selected="true"]').evaluateAll((els) => els.map((el) => Number(el.getAttribute('data-file-id'))));
// Leaves the focus on the page itself, where a screen's keys are taken.
const blur = (page: Page) => page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
const pageScroll = (page: Page) => page.evaluate(() => [window.scrollY, document.scrollingElement!.scrollTop, document.querySelector('.job-view')!.scrollTop]);

describe('the approve view in the window', () => {
  it('arrows move through the stills and stop at the ends without scrolling the page; Space ticks; Enter approves the clicked still', async () => {
    const { page, errors } = await openApprove();
    expect(await currentId(page)).toBe(101);
    await still(page, 101).click();
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowLeft');
    expect(await currentId(page)).toBe(101);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowRight');
    expect(await currentId(page)).toBe(103);
    for (let i = 0; i < COUNT; i++) await page.keyboard.press('ArrowDown');
    expect(await currentId(page)).toBe(100 + COUNT);
    expect(await pageScroll(page)).toStrictEqual([0, 0, 0]);
    // The last still was scrolled into the rail's view.
    expect(await still(page, 100 + COUNT).evaluate((el) => {
      const rail = el.closest('.approve-stills')!.getBoundingClientRect();
      const box = el.getBoundingClientRect();
      return box.top >= rail.top - 1 && box.bottom <= rail.bottom + 1;
    })).toBe(true);
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Space');
    expect(await tickedIds(page)).toStrictEqual([100 + COUNT - 1]);
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Shift+Space');
    expect(await tickedIds(page)).toStrictEqual([100 + COUNT - 3, 100 + COUNT - 2, 100 + COUNT - 1]);
    // Clear the ticks, then approve one clicked still with Enter.
    const all = page.getByRole('checkbox', { name: 'Select all' });
    await all.click();
    await all.click();
    expect(await tickedIds(page)).toStrictEqual([]);
    await still(page, 105).click();
    expect(await page.evaluate(() => document.activeElement?.getAttribute('data-file-id'))).toBe('105');
    await page.keyboard.press('Enter');
    await expect.poll(() => calls('approve_photos').map((c) => c.args.fileIds)).toStrictEqual([[105]]);
    await expect.poll(() => page.getByRole('button', { name: `Waiting ${COUNT - 1}` }).count()).toBe(1);
    expect(await still(page, 105).count()).toBe(0);
    expect(errors).toStrictEqual([]);
  });

  it('a focused tool, tick box or slider keeps its own keys: none of them approves', async () => {
    const { page } = await openApprove();
    await page.getByRole('button', { name: 'Rotate left' }).focus();
    await page.keyboard.press('Enter');
    await expect.poll(() => calls('edit_photo').map((c) => [c.args.fileId, c.args.rotate])).toStrictEqual([[101, 3]]);
    // Space on a still's tick box ticks that still once.
    await page.getByRole('checkbox', { name: 'Select IMG_104.JPG' }).focus();
    await page.keyboard.press('Space');
    expect(await tickedIds(page)).toStrictEqual([104]);
    expect(await currentId(page)).toBe(101);
    // Arrows on the focused slider move the slider alone, and its release saves the angle.
    await page.getByRole('checkbox', { name: 'Select IMG_104.JPG' }).focus();
    await page.keyboard.press('Space');
    const slider = page.getByRole('slider', { name: 'Straighten' });
    await slider.focus();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    expect(await currentId(page)).toBe(101);
    // The second press lands while the first one's edit may still be saving: the value settles.
    await expect.poll(() => slider.inputValue()).toBe('0.2');
    await expect.poll(() => calls('edit_photo').map((c) => [c.args.fileId, c.args.straighten])).toStrictEqual([
      [101, 0],
      [101, 0.1],
      [101, 0.2],
    ]);
    // Enter on the same focused button again turns again.
    await page.getByRole('button', { name: 'Rotate left' }).focus();
    await page.keyboard.press('Enter');
    await expect.poll(() => calls('edit_photo').length).toBe(4);
    expect(calls('approve_photos')).toStrictEqual([]);
  });

  it('Enter during a running batch sends nothing', async () => {
    const { page } = await openApprove();
    let open!: () => void;
    editGate = new Promise((resolve) => (open = resolve));
    await still(page, 101).click({ modifiers: ['Control'] });
    await still(page, 102).click({ modifiers: ['Control'] });
    await page.getByRole('button', { name: 'Rotate right' }).click();
    await expect.poll(() => calls('edit_photo').length).toBe(1);
    await still(page, 103).click();
    await page.keyboard.press('Enter');
    // Forced: the button refuses while the batch runs, and the click must reach it all the same.
    await page.getByRole('button', { name: 'Approve 2' }).click({ force: true });
    open();
    await expect.poll(() => calls('edit_photo').length).toBe(2);
    await page.getByText('2 selected', { exact: true }).first().waitFor();
    expect(calls('approve_photos')).toStrictEqual([]);
  });

  it('with the settings open, or another tab current, Enter approves nothing; once the overlay closes it does', async () => {
    const { page } = await openApprove();
    await still(page, 102).click();
    await page.getByRole('button', { name: 'Settings and help' }).click();
    await page.getByRole('region', { name: 'Settings and help' }).waitFor();
    await blur(page);
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'Done' }).click();
    await page.getByRole('region', { name: 'Settings and help' }).waitFor({ state: 'detached' });
    await page.locator('.approve').focus();
    await page.keyboard.press('Enter');
    await expect.poll(() => calls('approve_photos').map((c) => c.args.fileIds)).toStrictEqual([[102]]);
    await page.getByRole('tab', { name: 'New job' }).click();
    await blur(page);
    await page.keyboard.press('Enter');
    await page.keyboard.press('ArrowDown');
    // Back on the job's tab, the same still is current: the arrow went nowhere.
    await page.getByRole('tab', { name: /Smith wedding/ }).click();
    expect(await currentId(page)).toBe(101);
    expect(calls('approve_photos')).toHaveLength(1);
  });

  it('turns the large image with the frame and shows the rail the edited version', async () => {
    const { page, errors } = await openApprove();
    const image = page.getByRole('img', { name: 'IMG_101.JPG' });
    await expect.poll(() => image.evaluate((el: HTMLImageElement) => el.complete && el.naturalWidth)).toBe(1200);
    const frameRatio = () => page.locator('.approve-frame').evaluate((el) => el.getBoundingClientRect().width / el.getBoundingClientRect().height);
    expect(await frameRatio()).toBeCloseTo(1.5, 2);
    await page.getByRole('button', { name: 'Rotate right' }).click();
    const slider = page.getByRole('slider', { name: 'Straighten' });
    await slider.fill('0.5');
    await slider.focus();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowLeft');
    await expect.poll(() => store.get(101)).toMatchObject({ rotate: 1, straighten: 0.5 });
    expect(await frameRatio()).toBeCloseTo(2 / 3, 2);
    expect(new URL(await image.evaluate((el: HTMLImageElement) => el.src)).search).toBe('');
    await expect.poll(() => still(page, 101).locator('img').evaluate((el: HTMLImageElement) => new URL(el.src).search)).toBe('?v=1_0.5');
    // The straightened picture still covers the whole frame.
    const covered = await page.locator('.approve-frame').evaluate((frame) => {
      const img = frame.querySelector('img')!;
      const f = frame.getBoundingClientRect();
      const b = img.getBoundingClientRect();
      return b.left <= f.left + 0.5 && b.top <= f.top + 0.5 && b.right >= f.right - 0.5 && b.bottom >= f.bottom - 0.5;
    });
    expect(covered).toBe(true);
    expect(errors).toStrictEqual([]);
  });
});

describe('the asset route of the page host', () => {
  it('serves files below a named folder only', async () => {
    const outside = mkdtempSync(join(tmpdir(), 'vusk-outside-'));
    writeFileSync(join(outside, 'secret.jpg'), 'not yours');
    symlinkSync(join(outside, 'secret.jpg'), join(PREVIEWS, 'link-out.jpg'));
    mkdirSync(`${PREVIEWS}-sibling`, { recursive: true });
    writeFileSync(`${PREVIEWS}-sibling/IMG_0001.jpg`, 'a neighbour');
    const status = async (path: string) => (await fetch(`${host.url}__asset${path}`)).status;
    const inside = await fetch(`${host.url}__asset${previewPath(1)}`);
    expect([inside.status, inside.headers.get('content-type')]).toStrictEqual([200, 'image/jpeg']);
    expect(await status(`${PREVIEWS}/%2E%2E/previews/IMG_0002.jpg`)).toBe(200);
    expect(await status(`${PREVIEWS}/%2E%2E/../${outside}/secret.jpg`)).toBe(404);
    expect(await status(`${PREVIEWS}/link-out.jpg`)).toBe(404);
    expect(await status(`${PREVIEWS}-sibling/IMG_0001.jpg`)).toBe(404);
    expect(await status(`${PREVIEWS}/missing.jpg`)).toBe(404);
  });
});

describe.each([
  ['wide', WINDOW],
  ['narrowest', MIN_WINDOW],
])('screenshots, %s', (name, size) => {
  it('waiting stills, one without a preview yet (screenshot)', async () => {
    store.set(999, { fileId: 999, name: 'DCIM/100CANON/IMG_0999.JPG', previewPath: null, basePath: null, approved: false, rotate: 0, straighten: 0 });
    const { page, errors } = await openApprove(size);
    await page.locator('.approve-frame img').evaluate((img: HTMLImageElement) => img.decode());
    await page.screenshot({ path: join(SHOTS, `approve-waiting-${name}.png`) });
    await still(page, 999).click();
    await page.getByText('Waiting for the first preview…').waitFor();
    await page.screenshot({ path: join(SHOTS, `approve-no-preview-${name}.png`) });
    expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(size.viewport!.width);
    expect(errors).toStrictEqual([]);
  });

  it('straightening with the grid (screenshot)', async () => {
    const { page } = await openApprove(size);
    await page.getByRole('button', { name: 'Rotate right' }).click();
    await expect.poll(() => store.get(101)?.rotate).toBe(1);
    const box = (await page.getByRole('slider', { name: 'Straighten' }).boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.6, box.y + box.height / 2, { steps: 4 });
    await page.locator('.approve-frame__grid').waitFor();
    await page.screenshot({ path: join(SHOTS, `approve-straightening-${name}.png`) });
    await page.mouse.up();
    await page.locator('.approve-frame__grid').waitFor({ state: 'detached' });
    await expect.poll(() => store.get(101)?.straighten).toBeGreaterThan(1);
  });

  it('approved stills (screenshot)', async () => {
    for (const id of [101, 102, 103, 106]) store.set(id, { ...store.get(id)!, approved: true });
    store.set(104, { ...store.get(104)!, straighten: 2.4 });
    const { page } = await openApprove(size);
    await page.getByRole('button', { name: 'Approved 4' }).click();
    await page.getByText('Approved · sent to the gallery').waitFor();
    await page.locator('.approve-frame img').evaluate((img: HTMLImageElement) => img.decode());
    await page.screenshot({ path: join(SHOTS, `approve-approved-${name}.png`) });
  });
});

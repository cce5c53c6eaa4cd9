// The cull grid in the real page engine: justified rows at every size, thumbnails through the
// local-file address, large previews asked only for cards drawn big and near the screen, and
// screenshots of the grids, the details list, the loupe and the panel.

import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, BrowserContextOptions, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { CullView } from '../../src/backend/types';
import { cullPhoto, cullRecord, cullStack } from '../../src/test/cull';
import { destination, jobSnapshot } from '../../src/test/jobs';
import { MIN_WINDOW, WINDOW, launchBrowser, watchErrors } from '../support/browser';
import { FakeHost } from '../support/fakehost';
import { GLOBALS } from '../support/policy';
import { answerCullJob } from '../support/cullhost';
import { writeThumbs } from '../support/thumbs';

const SHOTS = new URL('../../test-results/', import.meta.url).pathname;
const THUMBS = join(mkdtempSync(join(tmpdir(), 'vusk-cullgrid-')), 'previews', 'cull-job', 'cull');
const SHAPES: Array<[number, number]> = [
  [480, 320],
  [320, 480],
  [400, 400],
  [480, 270],
  [480, 360],
];
const PHOTOS = 36;
const JOB = jobSnapshot({
  jobId: 'cull-job',
  cull: true,
  running: false,
  status: 'complete',
  galleryTitle: 'Berg wedding',
  destinations: [destination(0, '/media/ana/SSD', { verified: PHOTOS, total: PHOTOS })],
  counts: { photos: PHOTOS },
});
const thumbPath = (id: number) => join(THUMBS, `${id}.jpg`);
// Stacks of 1 to 5 frames; ids from 1.
const STACKS = (() => {
  const stacks: number[][] = [];
  let id = 1;
  for (let s = 0; id <= PHOTOS; s += 1) {
    const size = Math.min((s % 5) + 1, PHOTOS - id + 1);
    stacks.push(Array.from({ length: size }, (_, i) => id + i));
    id += size;
  }
  return stacks;
})();
const stackOf = (id: number) => STACKS.findIndex((ids) => ids.includes(id)) + 1;
const RECORD: CullView = cullRecord(
  Array.from({ length: PHOTOS }, (_, i) =>
    cullPhoto(i + 1, {
      thumb: thumbPath(i + 1),
      stackId: stackOf(i + 1),
      state: i % 7 === 3 ? 'reject' : i % 5 === 2 ? 'look' : i % 4 === 1 ? 'similar' : 'keeper',
      moment: i % 3 === 0 ? 'first-dance' : null,
      why: 'The couple laughing mid-turn.',
      issues: i % 4 === 0 ? ['Closed eyes'] : [],
      faces: i % 3,
      reasons: i % 6 === 0 ? ['soft'] : [],
      focalMm: 50,
      fNumber: 2.8,
      exposure: '1/250',
      iso: 400,
      lens: 'RF 50mm F1.2 L USM',
    }),
  ),
  STACKS.map((ids, s) => cullStack(s + 1, ids)),
);

let browser: Browser;
let host: FakeHost;
beforeAll(async () => {
  browser = await launchBrowser();
  mkdirSync(SHOTS, { recursive: true });
  mkdirSync(THUMBS, { recursive: true });
  // Real JPEG thumbnails of several shapes.
  await writeThumbs(
    browser,
    Array.from({ length: PHOTOS }, (_, i) => {
      const [width, height] = SHAPES[i % SHAPES.length];
      return { path: thumbPath(i + 1), width, height, hue: ((i + 1) * 37) % 360 };
    }),
  );
});
afterAll(async () => {
  await browser?.close();
});
afterEach(async () => {
  await host.stop();
});

async function open(size: BrowserContextOptions, prefs: { layout: string; size: number; stacks: boolean }): Promise<{ page: Page; errors: string[]; close: () => Promise<void> }> {
  host = await new FakeHost().start();
  host.assetRoots.add(THUMBS);
  answerCullJob(host, JOB)
    .answer('cull_view', RECORD)
    .fail('cull_large_preview', "This isn't available in this build yet.");
  const context = await browser.newContext(size);
  await context.addInitScript({ path: GLOBALS });
  await context.addInitScript((stored) => window.localStorage.setItem('vusk.cull.grid', stored), JSON.stringify(prefs));
  const page = await context.newPage();
  const errors = watchErrors(page);
  await page.goto(host.url);
  await page.getByRole('tab', { name: /Berg wedding/ }).click();
  return { page, errors, close: () => context.close() };
}

/** Every shown card's box, its stored ratio and its thumbnail's ratio, once every thumbnail has loaded and reported. */
async function settledCards(page: Page, label: string) {
  const grid = page.getByRole('group', { name: label, exact: true });
  await grid.waitFor();
  const read = () =>
    grid.evaluate((element) => {
      const style = getComputedStyle(element);
      const inner = element.getBoundingClientRect().width - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - parseFloat(style.borderLeftWidth) - parseFloat(style.borderRightWidth);
      const cards = [...element.querySelectorAll<HTMLElement>('.cull-card:not([hidden])')].map((card) => {
        const box = card.getBoundingClientRect();
        const image = card.querySelector<HTMLImageElement>('img.cull-thumb__img')!;
        return {
          left: box.left,
          top: Math.round(box.top),
          width: box.width,
          height: box.height,
          loaded: image.complete && image.naturalWidth > 0,
          natural: image.naturalWidth / image.naturalHeight,
          ratio: parseFloat(card.style.flexGrow) / 100,
        };
      });
      return { inner, cards };
    });
  // Off-screen thumbnails load lazily: scroll through once so each reports.
  await grid.evaluate(async (element) => {
    for (const card of element.querySelectorAll('.cull-card:not([hidden])')) {
      card.scrollIntoView({ block: 'center' });
      await new Promise((resolve) => requestAnimationFrame(() => resolve(null)));
    }
    element.scrollIntoView({ block: 'start' });
  });
  await expect.poll(async () => (await read()).cards.every((card) => card.loaded && Math.abs(card.ratio - card.natural) < 0.01), { timeout: 20_000 }).toBe(true);
  return read();
}

describe('the cull grid at 1120×860', () => {
  it.each([
    ['stack grid', 'Cull stacks', true],
    ['frame grid', 'Cull photos', false],
  ])('%s: cards keep their ratio, rows fill the width with 6 px gaps, the last row keeps its base size', async (_name, label, stacks) => {
    for (const size of [140, 220, 340, 520]) {
      const { page, errors, close } = await open(WINDOW, { layout: 'grid', size, stacks });
      const { inner, cards } = await settledCards(page, label);
      expect(cards.length).toBeGreaterThan(0);
      for (const card of cards) expect(Math.abs(card.width / card.height / card.ratio - 1)).toBeLessThan(0.01);
      const rows = new Map<number, typeof cards>();
      for (const card of cards) rows.set(card.top, [...(rows.get(card.top) ?? []), card]);
      const ordered = [...rows.entries()].sort(([a], [b]) => a - b).map(([, row]) => row.sort((a, b) => a.left - b.left));
      ordered.forEach((row, r) => {
        const gaps = row.slice(1).map((card, i) => card.left - (row[i].left + row[i].width));
        for (const gap of gaps) expect(Math.abs(gap - 6)).toBeLessThan(1);
        const used = row.reduce((sum, card) => sum + card.width, 0) + 6 * (row.length - 1);
        if (r < ordered.length - 1) expect(Math.abs(used - inner)).toBeLessThan(2);
        // The last row keeps its base size; a card wider than the panel at its base shrinks to fit.
        else for (const card of row) expect(Math.abs(card.height - Math.min(size, inner / card.ratio))).toBeLessThan(1);
      });
      expect(errors).toStrictEqual([]);
      await close();
      await host.stop();
    }
  }, 180_000);
});

describe('large previews at a device scale factor of 2', () => {
  it('cards near the screen drawn large ask for 2560; far-off cards and the details list ask for none', async () => {
    const { page, close } = await open({ ...WINDOW, deviceScaleFactor: 2 }, { layout: 'grid', size: 520, stacks: false });
    await page.getByRole('group', { name: 'Cull photos', exact: true }).waitFor();
    await expect.poll(() => host.calls.filter((c) => c.cmd === 'cull_large_preview').length).toBeGreaterThan(0);
    await page.waitForTimeout(500);
    const asked = host.calls.filter((c) => c.cmd === 'cull_large_preview');
    expect(asked.every((c) => c.args.edge === 2560)).toBe(true);
    // Rows of 520 px: only the first few are within 300 px of the screen.
    expect(new Set(asked.map((c) => c.args.fileId)).size).toBeLessThan(PHOTOS);
    // A failed call leaves the thumbnail shown.
    expect(await page.locator('img.cull-thumb__img').first().isVisible()).toBe(true);
    await close();
    await host.stop();

    const details = await open({ ...WINDOW, deviceScaleFactor: 2 }, { layout: 'details', size: 520, stacks: true });
    await details.page.getByRole('group', { name: 'Cull stacks', exact: true }).waitFor();
    await details.page.waitForTimeout(800);
    expect(host.calls.filter((c) => c.cmd === 'cull_large_preview')).toStrictEqual([]);
    await details.close();
  }, 60_000);
});

describe('keys with real focus', () => {
  it('Enter on the focused "Reject" rejects and opens no loupe; on the closed switch it opens the menu; on a card the loupe', async () => {
    const { page, errors, close } = await open(WINDOW, { layout: 'grid', size: 220, stacks: true });
    host.answer('set_cull_state', RECORD);
    const loupe = page.getByRole('group', { name: 'Frames', exact: true });
    await page.getByRole('complementary', { name: 'Selected photo' }).getByRole('button', { name: 'Reject' }).focus();
    await page.keyboard.press('Enter');
    await expect.poll(() => host.calls.filter((c) => c.cmd === 'set_cull_state').map((c) => c.args)).toStrictEqual([{ jobId: 'cull-job', fileId: 1, state: 'reject' }]);
    expect(await loupe.count()).toBe(0);

    const stacks = page.getByRole('group', { name: 'Cull stacks', exact: true });
    await stacks.getByRole('button', { name: /Change decision$/ }).nth(1).focus();
    await page.keyboard.press('Enter');
    await page.getByRole('menu').waitFor();
    expect(await loupe.count()).toBe(0);
    await page.keyboard.press('Escape');
    await page.getByRole('menu').waitFor({ state: 'detached' });
    await page.keyboard.press(' ');
    await page.getByRole('menu').waitFor();
    await page.mouse.click(5, 300);
    await page.getByRole('menu').waitFor({ state: 'detached' });
    expect(await loupe.count()).toBe(0);

    await stacks.getByRole('button', { name: /^IMG_0002\.JPG/ }).focus();
    await page.keyboard.press('Enter');
    await loupe.waitFor();
    expect(await page.locator('.cull-panel__name').textContent()).toBe('IMG_0002.JPG');
    expect(errors).toStrictEqual([]);
    await close();
  }, 60_000);
});

describe.each([
  ['wide', WINDOW],
  ['middle', MIN_WINDOW],
  ['narrow', { viewport: { width: 720, height: 640 } }],
] as Array<[string, BrowserContextOptions]>)('screenshots, %s', (name, size) => {
  it('stack grid, frame grid in stack focus, details list, loupe and the panel with a verdict', async () => {
    const shots: Array<[string, { layout: string; size: number; stacks: boolean }]> = [
      ['stacks', { layout: 'grid', size: 220, stacks: true }],
      ['frames', { layout: 'grid', size: 220, stacks: false }],
      ['details', { layout: 'details', size: 220, stacks: true }],
      ['loupe', { layout: 'loupe', size: 220, stacks: true }],
    ];
    for (const [shot, prefs] of shots) {
      const { page, errors, close } = await open(size, prefs);
      await page.getByRole('complementary', { name: 'Selected photo' }).getByText('The couple laughing mid-turn.').waitFor();
      if (shot === 'frames') await page.getByRole('button', { name: 'IMG_0003.JPG, Needs a look' }).click();
      await page.evaluate(() => document.fonts.ready);
      await page.waitForTimeout(300);
      await page.screenshot({ path: join(SHOTS, `cullgrid-${shot}-${name}.png`) });
      // Where the photos start below the window's first screen, a second shot shows them.
      if (await page.locator('.cull__body').evaluate((body) => body.getBoundingClientRect().top > window.innerHeight / 2)) {
        await page.locator('.cull__body').evaluate((body) => body.scrollIntoView({ block: 'start' }));
        await page.waitForTimeout(300);
        await page.screenshot({ path: join(SHOTS, `cullgrid-${shot}-${name}-photos.png`) });
      }
      expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(size.viewport!.width);
      expect(errors).toStrictEqual([]);
      await close();
      await host.stop();
    }
  }, 120_000);
});

// The stack viewer in the real page engine: opening from the frames badge, the position button and
// "s", stepping with the cull screen's selection following, the keys with real focus, the tiles'
// shapes, closing in every way with the focus handed back, and screenshots of the four modes.

import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, BrowserContextOptions, Locator, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { CullState, CullView } from '../../src/backend/types';
import { applyLocalState } from '../../src/cull/rules';
import { cullPhoto, cullRecord, cullStack } from '../../src/test/cull';
import { destination, jobSnapshot } from '../../src/test/jobs';
import { MIN_WINDOW, WINDOW, launchBrowser, watchErrors } from '../support/browser';
import { FakeHost } from '../support/fakehost';
import { GLOBALS } from '../support/policy';
import { answerCullJob } from '../support/cullhost';
import { writeThumbs } from '../support/thumbs';

const SHOTS = new URL('../../test-results/', import.meta.url).pathname;
const NARROW: BrowserContextOptions = { viewport: { width: 720, height: 640 } };
const THUMBS = join(mkdtempSync(join(tmpdir(), 'vusk-stackviewer-')), 'previews', 'cull-job', 'cull');
const thumbPath = (id: number) => join(THUMBS, `${id}.jpg`);
const name = (id: number) => `IMG_${String(id).padStart(4, '0')}.JPG`;
const JOB = jobSnapshot({
  jobId: 'cull-job',
  cull: true,
  running: false,
  status: 'complete',
  galleryTitle: 'Berg wedding',
  destinations: [destination(0, '/media/ana/SSD', { verified: 9, total: 9 })],
  counts: { photos: 9 },
});
// Stack 1: a burst of five (2 rejected by the AI, 3 similar, 4 turned once, 5 without a size);
// stack 2: three frames, best 7; stack 3: one photo.
const RECORD: CullView = cullRecord(
  [
    cullPhoto(1, { thumb: thumbPath(1), stackId: 1, moment: 'first-dance', why: 'Both laughing, eyes open.' }),
    cullPhoto(2, { thumb: thumbPath(2), stackId: 1, state: 'reject', aiState: 'reject', reasons: ['soft'] }),
    cullPhoto(3, { thumb: thumbPath(3), stackId: 1, state: 'similar', aiState: 'similar' }),
    cullPhoto(4, { thumb: thumbPath(4), stackId: 1, width: 3000, height: 2000, rotate: 1 }),
    cullPhoto(5, { thumb: thumbPath(5), stackId: 1, state: 'look', aiState: 'look', width: 0, height: 0 }),
    cullPhoto(6, { thumb: thumbPath(6), stackId: 2, state: 'similar', aiState: 'similar' }),
    cullPhoto(7, { thumb: thumbPath(7) }),
    cullPhoto(8, { thumb: thumbPath(8), stackId: 2, state: 'similar', aiState: 'similar' }),
    cullPhoto(9, { thumb: thumbPath(9) }),
  ],
  [cullStack(1, [1, 2, 3, 4, 5], 1), cullStack(2, [6, 7, 8], 7), cullStack(3, [9])],
);

let browser: Browser;
let host: FakeHost;
beforeAll(async () => {
  browser = await launchBrowser();
  mkdirSync(SHOTS, { recursive: true });
  mkdirSync(THUMBS, { recursive: true });
  await writeThumbs(
    browser,
    Array.from({ length: 9 }, (_, i) => ({ path: thumbPath(i + 1), width: i % 3 === 2 ? 320 : 480, height: i % 3 === 2 ? 480 : 320, hue: ((i + 1) * 47) % 360 })),
  );
});
afterAll(async () => {
  await browser?.close();
});
afterEach(async () => {
  await host.stop();
});

async function open(size: BrowserContextOptions = WINDOW, prefs = { layout: 'grid', size: 220, stacks: true }) {
  let record = RECORD;
  host = await new FakeHost().start();
  host.assetRoots.add(THUMBS);
  answerCullJob(host, JOB)
    .answer('cull_view', () => record)
    .answer('set_cull_state', ({ fileId, state }: Record<string, unknown>) => (record = applyLocalState(record, fileId as number, state as CullState | null)))
    .answer('set_cull_rotate', ({ fileId, rotate }: Record<string, unknown>) => {
      record = { ...record, photos: record.photos.map((photo) => (photo.id === fileId ? { ...photo, rotate: rotate as number } : photo)) };
      return record;
    })
    .fail('cull_large_preview', "This isn't available in this build yet.");
  const context = await browser.newContext(size);
  await context.addInitScript({ path: GLOBALS });
  await context.addInitScript((stored) => window.localStorage.setItem('vusk.cull.grid', stored), JSON.stringify(prefs));
  const page = await context.newPage();
  const errors = watchErrors(page);
  await page.goto(host.url);
  await page.getByRole('tab', { name: /Berg wedding/ }).click();
  await page.locator('.cull-panel__name').waitFor();
  return { page, errors, close: () => context.close() };
}

const viewer = (page: Page) => page.locator('dialog.stack-viewer');
const badge = (page: Page, frames: number) => page.getByRole('group', { name: 'Cull stacks', exact: true }).getByRole('button', { name: new RegExp(`^Open stack, ${frames} frames`) });
const place = (page: Page) => viewer(page).locator('.stack-viewer__titles .caption').last().textContent();
const panelName = (page: Page) => page.locator('.cull-panel__name').textContent();
const modeOf = async (page: Page) => {
  const pressed = viewer(page).getByRole('group', { name: 'Stack view' }).locator('button[aria-pressed="true"]');
  return pressed.getAttribute('aria-label');
};
const sent = (cmd: string) => host.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const previewAsks = () => host.calls.filter((c) => c.cmd === 'cull_large_preview').map((c) => c.args.fileId as number);
const tile = (page: Page, id: number): Locator => viewer(page).getByRole('group', { name: 'Stack frames' }).getByRole('button', { name: name(id), exact: true });

/** Waits until the page has asked nothing new for a while, so every ask so far has its answer. */
async function quiet(page: Page) {
  for (let count = -1; count !== host.calls.length; ) {
    count = host.calls.length;
    await page.waitForTimeout(400);
  }
}

describe('opening and stepping', () => {
  it('opens from the frames badge on the selected frame, steps one frame at a time with the selection following, and prefetches both neighbours', async () => {
    const { page, errors, close } = await open();
    await page.getByRole('button', { name: `Frame 3, ${name(3)}` }).click();
    expect(await panelName(page)).toBe(name(3));
    await badge(page, 5).click();
    await viewer(page).waitFor();
    expect(await viewer(page).evaluate((dialog: HTMLDialogElement) => dialog.open && dialog.matches(':modal'))).toBe(true);
    await expect.poll(() => page.getByRole('dialog', { name: name(3) }).count()).toBe(1);
    expect(await viewer(page).getByText('Stack · 5 frames').count()).toBe(1);
    expect(await place(page)).toBe('Frame 3 of 5');
    expect(await modeOf(page)).toBe('Grid (G)');
    expect(await tile(page, 3).getAttribute('aria-pressed')).toBe('true');

    await quiet(page);
    host.calls.length = 0;
    await page.keyboard.press('ArrowRight');
    await expect.poll(() => place(page)).toBe('Frame 4 of 5');
    // The screen's own map rests: its → would have moved on once more.
    expect(await panelName(page)).toBe(name(4));
    await expect.poll(() => new Set(previewAsks()), { timeout: 5000 }).toStrictEqual(new Set([3, 5]));

    // ↓ steps in every mode; nothing moves past either end.
    await page.keyboard.press('ArrowDown');
    await expect.poll(() => place(page)).toBe('Frame 5 of 5');
    await page.keyboard.press('ArrowDown');
    for (let i = 0; i < 5; i += 1) await page.keyboard.press('ArrowUp');
    await expect.poll(() => place(page)).toBe('Frame 1 of 5');
    expect(await panelName(page)).toBe(name(1));
    let at = 1;
    for (const [key, mode] of [
      ['c', 'Compare (C)'],
      ['n', 'Survey (N)'],
      ['g', 'Grid (G)'],
      ['e', 'Loupe (E)'],
    ]) {
      await page.keyboard.press(key);
      expect(await modeOf(page)).toBe(mode);
      // The mode's own sharp previews are answered first, so the step's asks stand alone.
      await quiet(page);
      host.calls.length = 0;
      await page.keyboard.press('ArrowDown');
      at += 1;
      await expect.poll(() => place(page)).toBe(`Frame ${at} of 5`);
      // Both neighbours are asked (the loupe's stage asks for the current frame besides).
      const neighbours = [at - 1, at + 1].filter((id) => id <= 5);
      await expect.poll(() => neighbours.filter((id) => previewAsks().includes(id)), { timeout: 5000 }).toStrictEqual(neighbours);
    }
    expect(await panelName(page)).toBe(name(5));

    // On a stack that does not hold the selection, its best frame is current.
    await page.keyboard.press('Escape');
    await viewer(page).waitFor({ state: 'detached' });
    await badge(page, 3).click();
    await expect.poll(() => page.getByRole('dialog', { name: name(7) }).count()).toBe(1);
    expect(await place(page)).toBe('Frame 2 of 3');
    expect(errors).toStrictEqual([]);
    await close();
  }, 60_000);

  it('"s" opens the viewer on the selected photo’s stack, a single photo too; the position button opens it at its frame', async () => {
    const { page, errors, close } = await open();
    await page.keyboard.press('s');
    await expect.poll(() => place(page)).toBe('Frame 1 of 5');
    await page.keyboard.press('Escape');
    await viewer(page).waitFor({ state: 'detached' });
    await page.getByRole('button', { name: name(9) }).first().click();
    await page.keyboard.press('S');
    await expect.poll(() => place(page)).toBe('Frame 1 of 1');
    await page.keyboard.press('Escape');
    await viewer(page).waitFor({ state: 'detached' });

    await page.getByRole('button', { name: 'Stacked: one card per burst' }).click();
    await page.getByRole('button', { name: 'Unstacked: every frame in shooting order' }).click();
    const position = page.getByRole('button', { name: 'Open stack at frame 2 of 5' });
    await position.click();
    await expect.poll(() => page.getByRole('dialog', { name: name(2) }).count()).toBe(1);
    expect(await place(page)).toBe('Frame 2 of 5');
    await page.keyboard.press('Escape');
    await viewer(page).waitFor({ state: 'detached' });
    expect(await position.evaluate((element) => element === document.activeElement)).toBe(true);
    expect(errors).toStrictEqual([]);
    await close();
  }, 60_000);
});

describe('keys with real focus', () => {
  it('switch modes in any case, decide and turn the acted-on photo, reject by Delete only in Survey, and leave Ctrl+X alone', async () => {
    const { page, errors, close } = await open();
    await badge(page, 5).click();
    await viewer(page).waitFor();
    for (const [key, mode] of [
      ['E', 'Loupe (E)'],
      ['c', 'Compare (C)'],
      ['N', 'Survey (N)'],
      ['g', 'Grid (G)'],
    ]) {
      await page.keyboard.press(key);
      expect(await modeOf(page)).toBe(mode);
    }
    // Frame 1 is current; in Compare the Candidate (frame 2) is the active side.
    const expected: Array<Record<string, unknown>> = [];
    for (const [mode, id] of [
      ['g', 1],
      ['e', 1],
      ['n', 1],
      ['c', 2],
    ] as const) {
      await page.keyboard.press(mode);
      await page.keyboard.press('x');
      expected.push({ jobId: 'cull-job', fileId: id, state: 'reject' });
      await expect.poll(() => sent('set_cull_state')).toStrictEqual(expected);
    }
    await page.keyboard.press('g');
    await page.keyboard.press('Delete');
    await page.keyboard.press('Control+x');
    await page.waitForTimeout(200);
    expect(sent('set_cull_state')).toHaveLength(4);
    await page.keyboard.press('n');
    await page.keyboard.press('Delete');
    expected.push({ jobId: 'cull-job', fileId: 1, state: 'reject' });
    await expect.poll(() => sent('set_cull_state')).toStrictEqual(expected);

    // In Compare the keys act on the active side: the Select once pressed.
    await page.keyboard.press('c');
    await viewer(page).getByRole('button', { name: /^Select: / }).click();
    expect(await viewer(page).locator('.stack-viewer__acted-name').textContent()).toBe(name(1));
    for (const [key, state] of [
      ['p', 'keeper'],
      ['u', 'look'],
      ['z', null],
    ] as const) {
      await page.keyboard.press(key);
      expected.push({ jobId: 'cull-job', fileId: 1, state });
    }
    await expect.poll(() => sent('set_cull_state')).toStrictEqual(expected);
    await page.keyboard.press(']');
    await expect.poll(() => sent('set_cull_rotate')).toStrictEqual([{ jobId: 'cull-job', fileId: 1, rotate: 1 }]);
    await page.keyboard.press('[');
    await expect.poll(() => sent('set_cull_rotate')).toHaveLength(2);
    expect(sent('set_cull_rotate')[1]).toStrictEqual({ jobId: 'cull-job', fileId: 1, rotate: 0 });

    // Enter in Grid opens the loupe.
    await page.keyboard.press('g');
    await viewer(page).focus();
    await page.keyboard.press('Enter');
    expect(await modeOf(page)).toBe('Loupe (E)');
    expect(errors).toStrictEqual([]);
    await close();
  }, 60_000);

  it('Enter on a focused control does its own thing; help and viewer close by Escape one at a time; the focus returns to the badge', async () => {
    const { page, errors, close } = await open();
    const frames = badge(page, 5);
    await frames.click();
    await viewer(page).waitFor();
    await viewer(page).getByRole('button', { name: 'Reject', exact: true }).focus();
    await page.keyboard.press('Enter');
    await expect.poll(() => sent('set_cull_state')).toStrictEqual([{ jobId: 'cull-job', fileId: 1, state: 'reject' }]);
    expect(await modeOf(page)).toBe('Grid (G)');
    // A tile is a photo surface: Enter there opens that frame in the loupe.
    await tile(page, 2).focus();
    await page.keyboard.press('Enter');
    expect(await modeOf(page)).toBe('Loupe (E)');
    expect(await place(page)).toBe('Frame 2 of 5');

    await page.keyboard.press('?');
    const help = viewer(page).getByRole('dialog', { name: 'Keyboard shortcuts' });
    await help.waitFor();
    await page.keyboard.press('Escape');
    await help.waitFor({ state: 'detached' });
    expect(await viewer(page).count()).toBe(1);
    await page.keyboard.press('Escape');
    await viewer(page).waitFor({ state: 'detached' });
    expect(await frames.evaluate((element) => element === document.activeElement)).toBe(true);

    await frames.click();
    await viewer(page).getByRole('button', { name: 'Close stack viewer' }).focus();
    await page.keyboard.press('Enter');
    await viewer(page).waitFor({ state: 'detached' });

    // A press on the dialog's own background closes it.
    await frames.click();
    await viewer(page).waitFor();
    await page.mouse.click(4, 300);
    await viewer(page).waitFor({ state: 'detached' });
    expect(await frames.evaluate((element) => element === document.activeElement)).toBe(true);
    expect(errors).toStrictEqual([]);
    await close();
  }, 60_000);

  it('a dialog the platform closes by itself leaves the viewer closed and the screen’s keys working', async () => {
    const { page, errors, close } = await open();
    await page.keyboard.press('s');
    await viewer(page).waitFor();
    await viewer(page).evaluate((dialog: HTMLDialogElement) => dialog.close());
    await viewer(page).waitFor({ state: 'detached' });
    await page.keyboard.press('c');
    await page.keyboard.press('ArrowRight');
    await expect.poll(() => panelName(page)).toBe(name(2));
    expect(await viewer(page).count()).toBe(0);
    expect(errors).toStrictEqual([]);
    await close();
  }, 60_000);
});

describe('badges and tiles', () => {
  it('the AI’s reject reads "Similar" with a red cross, a similar frame "Reject" once rejected, and tiles keep their frames’ shape', async () => {
    const { page, errors, close } = await open();
    await badge(page, 5).click();
    await viewer(page).waitFor();
    expect(await tile(page, 2).locator('.stack-viewer__badge').textContent()).toBe('Similar');
    const mark = tile(page, 2).locator('.state-mark');
    expect(await mark.getAttribute('data-state')).toBe('reject');
    expect(await mark.evaluate((element) => getComputedStyle(element).backgroundColor)).toBe(
      await page.evaluate(() => {
        const probe = document.createElement('span');
        probe.style.color = 'var(--color-danger-text)';
        document.body.append(probe);
        const colour = getComputedStyle(probe).color;
        probe.remove();
        return colour;
      }),
    );
    expect(await tile(page, 3).locator('.stack-viewer__badge').textContent()).toBe('Similar');
    await tile(page, 3).click();
    await page.keyboard.press('x');
    await expect.poll(() => tile(page, 3).locator('.stack-viewer__badge').textContent()).toBe('Reject');

    const picture = (id: number) => tile(page, id).locator('.stack-tile__picture').evaluate((element) => element.getBoundingClientRect().toJSON() as DOMRect);
    const turned = await picture(4);
    expect(turned.height / turned.width).toBeCloseTo(1.5, 2);
    const unsized = await picture(5);
    expect(unsized.width / unsized.height).toBeCloseTo(1.5, 2);
    for (const [height, expected] of [
      [500, 160],
      [860, 240.8],
      [1400, 320],
    ]) {
      await page.setViewportSize({ width: 1120, height });
      await expect.poll(async () => (await picture(1)).height).toBeCloseTo(expected, 1);
    }
    expect(errors).toStrictEqual([]);
    await close();
  }, 60_000);

  it('large previews failing as not built leave the thumbnails shown in every mode', async () => {
    const { page, errors, close } = await open();
    await page.keyboard.press('s');
    await viewer(page).waitFor();
    for (const key of ['g', 'e', 'c', 'n']) {
      await page.keyboard.press(key);
      const images = viewer(page).locator('img.viewer-image__img');
      await expect.poll(() => images.count()).toBeGreaterThan(0);
      await expect
        .poll(() => images.evaluateAll((list) => list.every((image) => (image as HTMLImageElement).src.includes('/__asset/') && (image as HTMLImageElement).src.endsWith('.jpg'))))
        .toBe(true);
      if (key === 'e') {
        await expect.poll(() => viewer(page).locator('.stack-viewer__stage img').evaluate((image: HTMLImageElement) => image.complete && image.naturalWidth > 0)).toBe(true);
      }
    }
    expect(previewAsks().length).toBeGreaterThan(0);
    expect(errors).toStrictEqual([]);
    await close();
  }, 60_000);
});

describe.each([
  ['wide', WINDOW],
  ['middle', MIN_WINDOW],
  ['narrow', NARROW],
] as Array<[string, BrowserContextOptions]>)('screenshots, %s', (size, window) => {
  it('the four modes', async () => {
    const { page, errors, close } = await open(window);
    await page.getByRole('button', { name: `Frame 3, ${name(3)}` }).click();
    await page.keyboard.press('s');
    await viewer(page).waitFor();
    const modes = size === 'narrow' ? ['compare'] : ['grid', 'loupe', 'compare', 'survey'];
    for (const mode of modes) {
      await page.keyboard.press({ grid: 'g', loupe: 'e', compare: 'c', survey: 'n' }[mode]!);
      await page.evaluate(() => document.fonts.ready);
      await page.waitForTimeout(300);
      await page.screenshot({ path: join(SHOTS, `stackviewer-${mode}-${size}.png`) });
      expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(window.viewport!.width);
    }
    if (size === 'narrow') {
      // Below 760 pixels the sides stand one above the other.
      const [select, candidate] = await viewer(page).locator('.compare-side').evaluateAll((sides) => sides.map((side) => side.getBoundingClientRect().toJSON() as DOMRect));
      expect(candidate.top).toBeGreaterThanOrEqual(select.bottom);
      expect(Math.abs(candidate.left - select.left)).toBeLessThan(1);
    }
    expect(errors).toStrictEqual([]);
    await close();
  }, 60_000);
});

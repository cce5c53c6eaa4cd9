import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, BrowserContextOptions, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { CullView } from '../../src/backend/types';
import { cullPhoto, cullRecord, cullStack } from '../../src/test/cull';
import { destination, jobSnapshot } from '../../src/test/jobs';
import { MIN_WINDOW, WINDOW, launchBrowser, watchErrors } from '../support/browser';
import { FakeHost } from '../support/fakehost';
import { GLOBALS } from '../support/policy';
import { account } from '../support/records';

const SHOTS = new URL('../../test-results/', import.meta.url).pathname;
const NARROW: BrowserContextOptions = { viewport: { width: 720, height: 640 } };
const JOB = jobSnapshot({
  jobId: 'cull-job',
  cull: true,
  running: false,
  status: 'complete',
  galleryTitle: 'Berg wedding',
  activeSeconds: 412,
  destinations: [destination(0, '/media/ana/SSD', { verified: 640, total: 640 })],
  counts: { photos: 640, unsupported: 2 },
});
const RECORD: CullView = cullRecord(
  Array.from({ length: 24 }, (_, i) =>
    cullPhoto(i + 1, {
      state: i % 5 === 0 ? 'reject' : i % 3 === 0 ? 'look' : 'keeper',
      moment: i < 8 ? 'first-dance' : i < 16 ? 'speech' : null,
      faces: i % 4,
      score: 0.3 + (i % 7) / 10,
    }),
  ),
  Array.from({ length: 8 }, (_, s) => cullStack(s + 1, [s * 3 + 1, s * 3 + 2, s * 3 + 3])),
  { photos: 640, scored: 512, pending: 128, judged: 300, judging: 212, startedAt: '2026-03-09T10:00:00Z', judgeOnGpu: false },
);

let browser: Browser;
let host: FakeHost;
beforeAll(async () => {
  browser = await launchBrowser();
  mkdirSync(SHOTS, { recursive: true });
});
afterAll(async () => {
  await browser?.close();
});
afterEach(async () => {
  await host.stop();
});

async function open(size: BrowserContextOptions, cullView: (() => unknown) | CullView): Promise<{ page: Page; errors: string[]; close: () => Promise<void> }> {
  host = await new FakeHost().start();
  host
    .answer('update_status', { state: 'idle' })
    .answer('get_account', account())
    .answer('refresh_galleries', account())
    .answer('running_job_ids', [JOB.jobId])
    .answer('get_snapshot', JOB)
    .answer('cull_handoff', null)
    .answer('drive_info', () => {
      throw new Error('not a drive');
    })
    .answer('cull_view', cullView);
  const context = await browser.newContext(size);
  await context.addInitScript({ path: GLOBALS });
  const page = await context.newPage();
  const errors = watchErrors(page);
  await page.goto(host.url);
  await page.getByRole('tab', { name: /Berg wedding/ }).click();
  return { page, errors, close: () => context.close() };
}

describe.each([
  ['wide', WINDOW, 5],
  ['middle', MIN_WINDOW, 3],
  ['narrow', NARROW, 2],
] as Array<[string, BrowserContextOptions, number]>)('the cull screen, %s', (name, size, perRow) => {
  it(`counters in rows of ${perRow}, toolbar and the open shortcuts help (screenshots)`, async () => {
    const { page, errors, close } = await open(size, RECORD);
    const counters = page.getByRole('region', { name: 'Cull counters' });
    await counters.waitFor();
    const tops = await counters.getByRole('group').evaluateAll((cells) => cells.map((cell) => Math.round(cell.getBoundingClientRect().top)));
    expect(tops.filter((top) => top === tops[0])).toHaveLength(perRow);
    expect(await counters.getByRole('group', { name: 'AI culled' }).textContent()).toContain('128 photos still to score');
    expect(await counters.getByRole('group', { name: 'Vusk AI' }).textContent()).toContain('Running on the processor (no GPU)');
    // Below 1100 px the panel lies under the photos and the divider is gone.
    const divider = page.getByRole('separator', { name: 'Resize the Selected photo panel' });
    expect(await divider.isVisible()).toBe(size.viewport!.width >= 1100);
    const panel = await page.getByRole('complementary', { name: 'Selected photo' }).boundingBox();
    const main = await page.locator('.cull__main').boundingBox();
    expect(panel!.y > main!.y).toBe(size.viewport!.width < 1100);
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: join(SHOTS, `cull-${name}.png`) });

    // Real focus: "x" on the selected photo sends its decision.
    host.answer('set_cull_state', RECORD);
    await page.keyboard.press('x');
    await expect.poll(() => host.calls.filter((c) => c.cmd === 'set_cull_state').map((c) => c.args)).toStrictEqual([{ jobId: 'cull-job', fileId: 1, state: 'reject' }]);
    await page.keyboard.press('?');
    await page.getByRole('dialog', { name: 'Keyboard shortcuts' }).waitFor();
    await page.screenshot({ path: join(SHOTS, `cull-help-${name}.png`) });
    await page.keyboard.press('Escape');
    await page.getByRole('dialog', { name: 'Keyboard shortcuts' }).waitFor({ state: 'detached' });
    expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(size.viewport!.width);
    expect(errors).toStrictEqual([]);
    await close();
  });

  it('the status card while "cull_view" is not built (screenshot)', async () => {
    const { page, close } = await open(size, () => {
      throw new Error('This isn\'t available in this build yet.');
    });
    const card = page.locator('.cull__status');
    await card.waitFor();
    expect(await card.textContent()).toBe('This isn\'t available in this build yet.');
    await page.screenshot({ path: join(SHOTS, `cull-status-${name}.png`) });
    await close();
  });
});

describe('the cull screen while a model can’t run', () => {
  // A job copied but not scored: every photo waits for the similarity model.
  const waiting = (models: CullView['models']): CullView => ({
    ...cullRecord([], [], { photos: 640, scored: 0, pending: 640, keepers: 0 }),
    models,
  });

  it('shows the download’s progress as it comes, then the failure’s text (screenshots)', async () => {
    let models: CullView['models'] = { similarity: { state: 'downloading', done: 1000, total: 4000 }, judge: { state: 'notDownloaded' } };
    const { page, errors, close } = await open(WINDOW, () => waiting(models));
    const card = page.locator('.cull__main').getByRole('status');
    const scored = page.getByRole('region', { name: 'Cull counters' }).getByRole('group', { name: 'AI culled' });
    const judge = page.getByRole('region', { name: 'Cull counters' }).getByRole('group', { name: 'Vusk AI' });
    const bar = card.getByRole('progressbar', { name: 'Similarity model download' });

    await card.getByText('Downloading the similarity model · 1000 B of 3.9 KB', { exact: true }).waitFor();
    expect(await bar.getAttribute('aria-valuenow')).toBe('25');
    expect(await scored.locator('.cull-stat__note').textContent()).toBe('Downloading the similarity model · 1000 B of 3.9 KB');
    expect(await judge.locator('.cull-stat__note').textContent()).toBe('The judge model isn’t downloaded yet');
    expect(await page.getByText(/Scoring/).count()).toBe(0);
    await page.screenshot({ path: join(SHOTS, 'cull-model-downloading.png') });

    // No event comes while a model downloads: the screen asks again by itself.
    models = { ...models, similarity: { state: 'downloading', done: 3000, total: 4000 } };
    await card.getByText('Downloading the similarity model · 2.9 KB of 3.9 KB', { exact: true }).waitFor();
    expect(await bar.getAttribute('aria-valuenow')).toBe('75');

    const failure = 'Couldn’t reach the model source: Connection refused';
    models = { similarity: { state: 'failed', message: failure }, judge: { state: 'failed', message: failure } };
    await card.getByText(`The similarity model couldn’t be downloaded: ${failure}`, { exact: true }).waitFor();
    expect(await bar.count()).toBe(0);
    expect(await scored.locator('.cull-stat__note').textContent()).toBe(`The similarity model couldn’t be downloaded: ${failure}`);
    expect(await judge.locator('.cull-stat__note').textContent()).toBe(`The judge model couldn’t be downloaded: ${failure}`);
    expect(await page.getByText(/Scoring|still to score|Waiting for scoring/).count()).toBe(0);
    await page.screenshot({ path: join(SHOTS, 'cull-model-failed.png') });
    expect(errors).toStrictEqual([]);
    await close();
  });
});

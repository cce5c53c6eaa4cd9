import { readFileSync } from 'node:fs';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { MIN_WINDOW, WINDOW, launchBrowser, watchErrors } from '../support/browser';
import { FakeHost } from '../support/fakehost';
import { DIST, GLOBALS } from '../support/policy';
import { account, snapshot } from '../support/records';

const SHOTS = new URL('../../test-results/', import.meta.url).pathname;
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
  host.answer('update_status', { state: 'idle' }).answer('running_job_ids', []);
});
afterEach(async () => {
  await Promise.all(contexts.map((context) => context.close()));
  contexts = [];
  await host.stop();
});

async function openPage(options = WINDOW, withGlobals = true): Promise<{ page: Page; errors: string[] }> {
  const context = await browser.newContext(options);
  contexts.push(context);
  if (withGlobals) await context.addInitScript({ path: GLOBALS });
  const page = await context.newPage();
  const errors = watchErrors(page);
  await page.goto(host.url);
  return { page, errors };
}

describe('the built page', () => {
  it('has one module script, one stylesheet and nothing inline', () => {
    const html = readFileSync(join(DIST, 'index.html'), 'utf8');
    expect(html).toMatch(/<html lang="en" data-color-mode="dark">/);
    expect(html.match(/<script\b[^>]*>/g)).toStrictEqual([expect.stringMatching(/^<script type="module" crossorigin src="\/assets\/index-[\w-]{8}\.js">$/)]);
    expect(html).toMatch(/<link rel="stylesheet" crossorigin href="\/assets\/index-[\w-]{8}\.css">/);
    expect(html).not.toMatch(/<style|style=|<script>[^<]/);
  });

  it('loads under the policy with every Inter face and the dark canvas', async () => {
    host.answer('get_account', null);
    const { page, errors } = await openPage();
    await page.getByRole('heading', { name: 'Sign in to VuskFolio' }).waitFor();
    const faces = await page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].filter((f) => f.family.replace(/"/g, '') === 'Inter' && f.status === 'loaded').map((f) => f.weight);
    });
    expect(new Set(faces)).toStrictEqual(new Set(['200', '400', '500', '600', '700']));
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe('rgb(13, 17, 23)');
    expect(await page.evaluate(() => document.documentElement.dataset.colorMode)).toBe('dark');
    expect(errors).toStrictEqual([]);
  });

  it('outside the desktop shell shows the fatal text and sends nothing', async () => {
    const { page } = await openPage(WINDOW, false);
    await expect.poll(() => page.locator('p.fatal').textContent()).toBe('Error: VuskVedeve must run inside the desktop app.');
    expect(host.calls).toStrictEqual([]);
    expect(host.listeners).toBe(0);
  });
});

describe('the frame over the loopback bridge', () => {
  it('a running job shows its percentage and no close button, then "Done" with one', async () => {
    const running = snapshot({ jobId: 'j1', running: true, galleryTitle: 'Smith wedding', verified: 1, total: 4 });
    host.answer('get_account', account()).answer('running_job_ids', ['j1']).answer('get_snapshot', running).answer('refresh_galleries', account());
    const { page, errors } = await openPage();
    const tab = page.getByRole('tab', { name: /Smith wedding/ });
    await expect.poll(() => tab.textContent()).toContain('25%');
    expect(await page.getByRole('button', { name: 'Close Smith wedding' }).count()).toBe(0);
    await expect.poll(() => host.listeners).toBeGreaterThan(0);
    host.emit('job-progress', { ...running, status: 'complete', running: false });
    await expect.poll(() => tab.textContent()).toContain('Done');
    await page.getByRole('button', { name: 'Close Smith wedding' }).waitFor();
    await expect.poll(() => host.calls.filter((c) => c.cmd === 'refresh_galleries').length).toBe(1);
    expect(errors).toStrictEqual([]);
  });

  it('stops animations when reduced motion is asked for, keeping the dot', async () => {
    const running = snapshot({ jobId: 'j1', running: true, sourceLabel: 'EOS_DIGITAL' });
    host.answer('get_account', account()).answer('running_job_ids', ['j1']).answer('get_snapshot', running);
    const { page } = await openPage({ ...WINDOW, reducedMotion: 'reduce' });
    const dot = page.locator('.job-tab .dot');
    await dot.waitFor();
    expect(await dot.evaluate((el) => [getComputedStyle(el).animationName, el.getBoundingClientRect().width])).toStrictEqual(['none', 8]);
  });

  it.each([
    ['wide', WINDOW],
    ['narrowest', MIN_WINDOW],
  ])('lays out the %s window without overflow (screenshot)', async (name, size) => {
    const jobs = [
      snapshot({ jobId: 'a', running: true, uploadsEnabled: true, galleryTitle: 'Smith wedding', verified: 312, total: 480, uploadsDone: 120, photos: 400, uploadBytesPerSec: 3_400_000 }),
      snapshot({ jobId: 'b', status: 'complete', sourceLabel: 'EOS_DIGITAL', verified: 80, total: 80 }),
      snapshot({ jobId: 'c', status: 'queued', sourceLabel: 'Card 2 · Ceremony' }),
    ];
    host
      .answer('get_account', account())
      .answer('update_status', { state: 'ready', version: '0.2.8' })
      .answer('running_job_ids', ['a', 'b', 'c'])
      .answer('get_snapshot', ({ jobId }: Record<string, unknown>) => jobs.find((j) => j.jobId === jobId))
      .answer('refresh_galleries', account());
    const { page, errors } = await openPage(size);
    await page.getByRole('tab', { name: /Card 2/ }).waitFor();
    await page.getByRole('status').waitFor();
    await page.evaluate(() => document.fonts.ready);
    const width = size.viewport!.width;
    expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(width);
    expect(await page.locator('.window-header').evaluate((el) => el.getBoundingClientRect().height)).toBe(52);
    const userLines = page.locator('.user-block__lines');
    expect(await userLines.isVisible()).toBe(width > 960);
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: join(SHOTS, `frame-${name}.png`) });
    expect(errors).toStrictEqual([]);
  });
});

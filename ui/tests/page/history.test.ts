import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, BrowserContextOptions } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { JobHistoryEntry } from '../../src/backend/types';
import { MIN_WINDOW, WINDOW, launchBrowser, watchErrors } from '../support/browser';
import { FakeHost } from '../support/fakehost';
import { GLOBALS } from '../support/policy';
import { account } from '../support/records';

const SHOTS = new URL('../../test-results/', import.meta.url).pathname;
const hoursAgo = (hours: number) => new Date(Date.now() - hours * 3_600_000).toISOString();
const ENTRIES: JobHistoryEntry[] = [
  { id: 'a', createdAt: hoursAgo(0.5), sourceLabel: 'EOS_DIGITAL', galleryId: 'g1', galleryTitle: 'Smith wedding', status: 'running', jobNumber: '0412', jobName: 'Smith wedding', files: 1240, destinations: 2, verified: 830, published: 402, failed: 0 },
  { id: 'b', createdAt: hoursAgo(30), sourceLabel: 'CARD_B', galleryId: '', galleryTitle: '', status: 'complete', jobNumber: null, jobName: 'Jansen portraits', files: 312, destinations: 2, verified: 312, published: 0, failed: 0 },
  { id: 'c', createdAt: hoursAgo(24 * 9), sourceLabel: 'EOS_R5', galleryId: 'g2', galleryTitle: 'Berg family', status: 'attention', jobNumber: null, jobName: null, files: 2400, destinations: 1, verified: 2398, published: 2380, failed: 12 },
  { id: 'd', createdAt: hoursAgo(24 * 400), sourceLabel: 'Card 2 · Ceremony', galleryId: '', galleryTitle: '', status: 'stopped', jobNumber: '0388', jobName: null, files: 64, destinations: 0, verified: 0, published: 0, failed: 0 },
];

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

describe.each([
  ['wide', WINDOW],
  ['narrowest', MIN_WINDOW],
] as Array<[string, BrowserContextOptions]>)('the job history overlay, %s', (name, size) => {
  it('lists past jobs with the find bar open (screenshot)', async () => {
    host = await new FakeHost().start();
    host
      .answer('update_status', { state: 'idle' })
      .answer('get_account', account())
      .answer('refresh_galleries', account())
      .answer('running_job_ids', [])
      .answer('job_history', ENTRIES);
    const context = await browser.newContext(size);
    await context.addInitScript({ path: GLOBALS });
    const page = await context.newPage();
    const errors = watchErrors(page);
    await page.goto(host.url);
    await page.getByRole('button', { name: 'Job history' }).click();
    const list = page.getByRole('list', { name: 'Jobs' });
    await list.waitFor();
    await page.getByRole('button', { name: 'Find a job' }).click();
    await page.getByRole('searchbox', { name: 'Find a job' }).waitFor();
    await page.evaluate(() => document.fonts.ready);
    expect(await list.locator('.history-row__title').allTextContents()).toStrictEqual(['0412 Smith wedding', 'Jansen portraits', 'Berg family', '0388']);
    expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(size.viewport!.width);
    await page.screenshot({ path: join(SHOTS, `history-${name}.png`) });
    expect(errors).toStrictEqual([]);
    await context.close();
  });
});

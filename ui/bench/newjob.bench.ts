// Choosing a source in the new-job tab against the real back end: the time from the folder picker's
// answer to the source facts shown, for a generated card of BENCH_FILES files (20,000 by default),
// with a cold and then a warm source-facts cache, each as a ratio against "scan_source" alone over
// the test host's HTTP on a second host in the same run. Also the longest main-thread task while the
// scan's "scan-progress" events stream into the page. Runs inside the sealed environment with its
// own keyring (bench/new_job.sh), signed in to the gallery-service fake.

import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, expect, it } from 'vitest';
import { DEFAULT_FILTERS, effectiveFilters } from '../src/newjob/jobRequest';
import { launchBrowser } from '../tests/support/browser';
import { signedIn } from '../tests/support/signedin';
import { TestHost } from '../tests/support/testhost';

const FILES = Number(process.env.BENCH_FILES ?? 20_000);

/** A card of `files` files: RAW+JPEG pairs in camera folders of 500, a video per 100 files, 5 hidden files. */
function makeCard(root: string, files: number): string {
  const card = join(root, 'EOS_DIGITAL');
  let written = 0;
  const write = (rel: string) => {
    const bytes = Buffer.alloc(512, written % 251);
    bytes.write(`${rel} #${written}`);
    writeFileSync(join(card, rel), bytes);
    written += 1;
  };
  mkdirSync(join(card, 'DCIM'), { recursive: true });
  for (let i = 0; i < 5; i += 1) write(`.hidden_${i}`);
  let folder = 99;
  while (written < files) {
    if ((written - 5) % 500 === 0) {
      folder += 1;
      mkdirSync(join(card, 'DCIM', `${folder}CANON`));
    }
    const stem = `DCIM/${folder}CANON/IMG_${String(written).padStart(5, '0')}`;
    if (written % 100 === 0) write(`${stem}.MP4`);
    else {
      write(`${stem}.CR3`);
      if (written < files) write(`${stem}.JPG`);
    }
  }
  return card;
}

const work = mkdtempSync(join(tmpdir(), 'vusk-bench-newjob-'));
const browser = await launchBrowser();
afterAll(async () => {
  await browser.close();
  rmSync(work, { recursive: true, force: true });
});

const filters = effectiveFilters(DEFAULT_FILTERS, false, true);

/** Seconds from the picker's answer to the facts shown, and the longest main-thread task meanwhile. */
async function pickInPage(page: Page, pick: () => Promise<void>, card: string): Promise<{ seconds: number; longestMs: number }> {
  await page.evaluate(() => ((window as unknown as { longTasks: number[] }).longTasks.length = 0));
  await pick();
  const started = performance.now();
  await page.getByRole('button', { name: 'Choose a folder' }).click();
  await page.getByRole('list', { name: 'Source facts' }).getByText(/ files$/).first().waitFor({ timeout: 300_000 });
  const seconds = (performance.now() - started) / 1000;
  const longTasks = await page.evaluate(() => (window as unknown as { longTasks: number[] }).longTasks);
  expect(await page.locator('.source-tile__names .mono').textContent()).toBe(card);
  return { seconds, longestMs: Math.round(Math.max(0, ...longTasks)) };
}

it(`the source facts of a ${FILES}-file card, cold and warm, against "scan_source" alone`, async () => {
  const card = makeCard(work, FILES);
  const session = await signedIn(browser, {
    beforeLoad: async (context) => {
      await context.addInitScript(() => {
        const seen: number[] = [];
        (window as unknown as { longTasks: number[] }).longTasks = seen;
        new PerformanceObserver((list) => list.getEntries().forEach((e) => seen.push(e.duration))).observe({ type: 'longtask', buffered: true });
      });
    },
  });
  const direct = await new TestHost().start();
  try {
    const { page } = session;
    await page.getByRole('heading', { name: 'New vedeve job' }).waitFor({ state: 'attached' });
    const pick = async () => {
      const response = await session.host.request('/__test/picker', { method: 'POST', body: JSON.stringify({ paths: [card] }) });
      expect(response.status).toBe(204);
    };
    const cold = await pickInPage(page, pick, card);
    await page.getByRole('button', { name: 'Remove this source' }).click();
    const warm = await pickInPage(page, pick, card);

    const scan = async () => {
      const started = performance.now();
      const answer = await direct.call('scan_source', { path: card, filters });
      expect(answer.ok, JSON.stringify(answer)).toBe(true);
      return (performance.now() - started) / 1000;
    };
    const coldScan = await scan();
    const warmScan = await scan();
    const line = (name: string, page: { seconds: number; longestMs: number }, alone: number) =>
      `${name}: picker to facts ${page.seconds.toFixed(3)} s, "scan_source" alone ${alone.toFixed(3)} s, ratio ${(page.seconds / alone).toFixed(2)}, longest main-thread task ${page.longestMs} ms`;
    console.log([line('cold cache', cold, coldScan), line('warm cache', warm, warmScan)].join('\n'));
  } finally {
    await direct.stop();
    await session.stop();
  }
});

// The approve view with a rail of BENCH_STILLS (1,000 by default) stills whose previews are generated
// 2048-px JPEGs served through the page host's asset folder. Measures, in Debian's Chromium:
// - the time from the "review_items" answer reaching the page to the rail's first paint, and the
//   JS heap after scrolling the rail to its end (every lazy preview on the way loaded), against a
//   plain page of the same files as lazy images in a two-column grid, built from the same list, in
//   the same run;
// - the 95th percentile of the time from ↓ to the next still's large image decoded and painted.

import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, it } from 'vitest';
import type { ReviewItem } from '../src/backend/types';
import { jobSnapshot } from '../src/test/jobs';
import { WINDOW, launchBrowser } from '../tests/support/browser';
import { FakeHost } from '../tests/support/fakehost';
import { GLOBALS } from '../tests/support/policy';
import { account } from '../tests/support/records';

const STILLS = Number(process.env.BENCH_STILLS ?? 1000);
const PRESSES = Number(process.env.BENCH_PRESSES ?? 100);
const MAKE_PREVIEWS = new URL('../../tests/media/make_review_previews.sh', import.meta.url).pathname;
const PREVIEWS = join(mkdtempSync(join(tmpdir(), 'vusk-bench-review-')), 'previews');
execFileSync(MAKE_PREVIEWS, [PREVIEWS, String(STILLS), '2048']);
const paths = Array.from({ length: STILLS }, (_, i) => join(PREVIEWS, `IMG_${String(i + 1).padStart(4, '0')}.jpg`));
const items: ReviewItem[] = paths.map((path, i) => ({
  fileId: i + 1,
  name: `DCIM/100CANON/IMG_${String(i + 1).padStart(4, '0')}.JPG`,
  previewPath: path,
  basePath: path,
  approved: false,
  rotate: 0,
  straighten: 0,
}));

const browser = await launchBrowser();
const host = await new FakeHost().start();
host.assetRoots.add(PREVIEWS);
afterAll(async () => {
  await host.stop();
  await browser.close();
});

interface Figures {
  paintMs: number;
  heapMb: number;
}

/** Used JS heap after a collection, in MB. */
async function heapMb(context: BrowserContext, page: Page): Promise<number> {
  const cdp = await context.newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  return Number((usedSize / 1024 ** 2).toFixed(1));
}

/** Scrolls `selector` to its end a view at a time, letting the lazy images in each view load. */
async function scrollToEnd(page: Page, selector: string): Promise<void> {
  await page.evaluate(async (sel) => {
    const box = document.querySelector(sel) as HTMLElement;
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(null)));
    const loaded = (img: HTMLImageElement) =>
      img.complete ? null : new Promise((resolve) => {
        img.addEventListener('load', resolve, { once: true });
        img.addEventListener('error', resolve, { once: true });
      });
    for (;;) {
      await frame();
      const view = box.getBoundingClientRect();
      const inView = [...box.querySelectorAll('img')].filter((img) => {
        const r = img.getBoundingClientRect();
        return r.bottom > view.top && r.top < view.bottom;
      });
      await Promise.race([Promise.all(inView.map(loaded)), new Promise((resolve) => setTimeout(resolve, 5000))]);
      if (box.scrollTop + box.clientHeight >= box.scrollHeight - 1) break;
      box.scrollTop += box.clientHeight;
    }
  }, selector);
}

async function approveView(): Promise<Figures & { p95Ms: number; medianMs: number }> {
  const job = jobSnapshot({ jobId: 'review', running: true, review: true, galleryTitle: 'Bench wedding', destinations: [], counts: { previewsDone: STILLS, reviewWaiting: STILLS } });
  host
    .answer('update_status', { state: 'idle' })
    .answer('get_account', account())
    .answer('refresh_galleries', account())
    .answer('running_job_ids', [job.jobId])
    .answer('get_snapshot', job)
    .answer('drive_info', () => {
      throw new Error('not a drive');
    })
    .answer('review_items', items);
  const context = await browser.newContext(WINDOW);
  // Marks when the "review_items" answer reaches the page, and when the rail first paints after it.
  await context.addInitScript(() => {
    const marks: Record<string, number> = {};
    (window as unknown as { benchMarks: Record<string, number> }).benchMarks = marks;
    const plain = window.fetch.bind(window);
    window.fetch = async (input, init) => {
      const response = await plain(input, init);
      if (typeof init?.body === 'string' && init.body.includes('"review_items"')) {
        // The answer has arrived once its whole body is read.
        await response.clone().text();
        marks.answer = performance.now();
      }
      return response;
    };
    new MutationObserver((_records, observer) => {
      if (marks.answer === undefined || !document.querySelector('.approve-still')) return;
      observer.disconnect();
      requestAnimationFrame(() => setTimeout(() => (marks.paint = performance.now())));
    }).observe(document, { childList: true, subtree: true });
  });
  // After the marks: the page globals take the page's fetch as they find it.
  await context.addInitScript({ path: GLOBALS });
  const page = await context.newPage();
  await page.goto(host.url);
  await page.getByRole('tab', { name: /Bench wedding/ }).click();
  await page.waitForFunction(() => (window as unknown as { benchMarks: Record<string, number> }).benchMarks.paint !== undefined, null, { timeout: 60_000 });
  const marks = await page.evaluate(() => (window as unknown as { benchMarks: Record<string, number> }).benchMarks);
  await scrollToEnd(page, '.approve-stills');
  const heap = await heapMb(context, page);

  // ↓ from the first still: the time until the next still's large image is decoded and painted.
  await page.locator('.approve-still').first().click();
  const times: number[] = [];
  for (let i = 0; i < Math.min(PRESSES, STILLS - 1); i++) {
    const ms = await page.evaluate(async (nextName) => {
      const start = performance.now();
      document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true, cancelable: true }));
      for (;;) {
        const img = document.querySelector<HTMLImageElement>('.approve-frame img');
        if (img && img.alt === nextName) {
          await img.decode().catch(() => null);
          break;
        }
        await new Promise((resolve) => requestAnimationFrame(resolve));
      }
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
      return performance.now() - start;
    }, `IMG_${String(i + 2).padStart(4, '0')}.JPG`);
    times.push(ms);
  }
  await context.close();
  times.sort((a, b) => a - b);
  return {
    paintMs: Math.round(marks.paint - marks.answer),
    heapMb: heap,
    p95Ms: Math.round(times[Math.min(times.length - 1, Math.ceil(times.length * 0.95) - 1)]),
    medianMs: Math.round(times[Math.floor(times.length / 2)]),
  };
}

/** The same files as lazy images in a plain two-column grid of the same width, built from the same list. */
async function plainGrid(): Promise<Figures> {
  const context = await browser.newContext(WINDOW);
  const page = await context.newPage();
  await page.setContent(
    '<style>body{margin:0;background:#0d1117}#grid{display:grid;grid-template-columns:repeat(2,132px);gap:8px;height:640px;overflow-y:auto;width:296px}' +
      '#grid img{width:132px;aspect-ratio:3/2;object-fit:contain}</style><div id="grid"></div>',
    { waitUntil: 'domcontentloaded' },
  );
  const sources = paths.map((path) => `${host.url}__asset${path}`);
  const paintMs = await page.evaluate(async (list) => {
    const start = performance.now();
    const grid = document.getElementById('grid')!;
    for (const src of list) {
      const cell = document.createElement('figure');
      cell.style.margin = '0';
      const img = document.createElement('img');
      img.loading = 'lazy';
      img.decoding = 'async';
      img.src = src;
      const caption = document.createElement('figcaption');
      caption.textContent = src.slice(src.lastIndexOf('/') + 1);
      cell.append(img, caption);
      grid.append(cell);
    }
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
    return performance.now() - start;
  }, sources);
  await scrollToEnd(page, '#grid');
  const heap = await heapMb(context, page);
  await context.close();
  return { paintMs: Math.round(paintMs), heapMb: heap };
}

it(`a rail of ${STILLS} stills`, async () => {
  const view = await approveView();
  const plain = await plainGrid();
  console.log(
    [
      `approve view: first paint ${view.paintMs} ms after the "review_items" answer; JS heap after scrolling to the end ${view.heapMb} MB`,
      `plain grid:   first paint ${plain.paintMs} ms after the list; JS heap after scrolling to the end ${plain.heapMb} MB`,
      `ratios, view to plain grid: paint ${(view.paintMs / Math.max(1, plain.paintMs)).toFixed(2)}, heap ${(view.heapMb / plain.heapMb).toFixed(2)}`,
      `↓ to the next large image shown: 95th percentile ${view.p95Ms} ms, median ${view.medianMs} ms (${Math.min(PRESSES, STILLS - 1)} presses)`,
    ].join('\n'),
  );
});

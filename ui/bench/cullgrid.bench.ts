// The cull grid with a record of BENCH_PHOTOS (2,000 by default) photos in about 700 stacks, whose
// thumbnails are the culled-job fixture's real 480-pixel files served through the page host's asset
// folder, the host answering every command so that only the page is measured. In Debian's Chromium
// at 1440×900 with pixel ratios 1 and 2, for the stack grid and the frame grid:
// - the time from the "cull_view" answer reaching the page to the grid's first paint (a mark on the
//   next frame after the grid is in the page) and to its first thumbnail painted (element timing);
// - frame intervals (median, 95th percentile) and long tasks while wheel-scrolling top to bottom,
//   and while 50 decisions are made by key at 100 ms intervals, each answered with that photo
//   changed;
// - JS heap, DOM nodes and the renderer's resident memory after scrolling to the end and ten
//   refreshes.
// Reference, in the same run: a static page of the same thumbnails as lazy images in the same
// justified rows, a class toggled on one of them every 100 ms for the decision phase. Figures are
// ratios to the reference, the median of BENCH_RUNS (5) runs.

import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, it } from 'vitest';
import type { CullPhoto, CullState, CullView } from '../src/backend/types';
import { applyLocalState } from '../src/cull/rules';
import { cullPhoto, cullRecord, cullStack } from '../src/test/cull';
import { destination, jobSnapshot } from '../src/test/jobs';
import { launchBrowser } from '../tests/support/browser';
import { CULLED_JOB_TOOL } from '../tests/support/culledjob';
import { FakeHost } from '../tests/support/fakehost';
import { GLOBALS } from '../tests/support/policy';
import { answerCullJob } from '../tests/support/cullhost';

const PHOTOS = Number(process.env.BENCH_PHOTOS ?? 2000);
const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const DECISIONS = 50;
const VIEWPORT = { width: 1440, height: 900 };
const ROW = 220;

// ----- the fixture's thumbnails and a record over them -----
const root = mkdtempSync(join(tmpdir(), 'vusk-bench-cullgrid-'));
for (const folder of ['data', 'cache', 'drive']) mkdirSync(join(root, folder));
const fixture = JSON.parse(execFileSync(CULLED_JOB_TOOL, [join(root, 'data'), join(root, 'cache'), join(root, 'drive'), String(PHOTOS)], { encoding: 'utf8' })) as { jobId: string };
const THUMBS = join(root, 'cache', 'previews', fixture.jobId, 'cull');
const thumbs = readdirSync(THUMBS)
  .filter((file) => file.endsWith('.jpg'))
  .map((file) => join(THUMBS, file))
  .sort((a, b) => parseInt(a.slice(THUMBS.length + 1)) - parseInt(b.slice(THUMBS.length + 1)));

/** A JPEG's pixel size from its first frame header. */
function jpegSize(path: string): [number, number] {
  const data = readFileSync(path);
  for (let at = 2; at + 9 < data.length; ) {
    const marker = data[at + 1];
    const length = data.readUInt16BE(at + 2);
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) return [data.readUInt16BE(at + 7), data.readUInt16BE(at + 5)];
    at += 2 + length;
  }
  return [480, 320];
}

// Stacks of 2, 3, 1, 4, 5, 2 and 3 frames in turn: 2,000 photos make 700 stacks.
const SIZES = [2, 3, 1, 4, 5, 2, 3];
const STATES: CullState[] = ['keeper', 'similar', 'look', 'similar', 'reject', 'keeper', 'similar'];
const photos: CullPhoto[] = [];
const stacks: Array<{ id: number; ids: number[] }> = [];
for (let i = 0, s = 0; i < thumbs.length; s += 1) {
  const ids: number[] = [];
  for (let f = 0; f < SIZES[s % SIZES.length] && i < thumbs.length; f += 1, i += 1) {
    const [width, height] = jpegSize(thumbs[i]);
    const state = STATES[i % STATES.length];
    photos.push(cullPhoto(i + 1, { thumb: thumbs[i], width, height, stackId: s + 1, state, aiState: state, moment: s % 9 === 0 ? 'first-dance' : null, faces: i % 3 }));
    ids.push(i + 1);
  }
  stacks.push({ id: s + 1, ids });
}
const RECORD: CullView = cullRecord(
  photos,
  stacks.map(({ id, ids }) => cullStack(id, ids)),
);
const JOB = jobSnapshot({
  jobId: fixture.jobId,
  cull: true,
  running: false,
  status: 'complete',
  galleryTitle: 'Bench wedding',
  destinations: [destination(0, '/media/bench/SSD', { verified: PHOTOS, total: PHOTOS })],
  counts: { photos: PHOTOS },
});

const browser = await launchBrowser();
const host = await new FakeHost().start();
host.assetRoots.add(THUMBS);
afterAll(async () => {
  await host.stop();
  await browser.close();
});

interface Figures {
  paintMs: number;
  thumbMs: number;
  scroll: Phase;
  decide: Phase;
  heapMb: number;
  nodes: number;
  rssMb: number;
}
interface Phase {
  medianMs: number;
  p95Ms: number;
  longTasks: number;
}

// ----- in the page -----

/** Marks and observers every measured page carries from its first script on. */
function pageProbes(answerCommand: string | null) {
  const probe = { marks: {} as Record<string, number>, frames: [] as number[], longTasks: 0, recording: false };
  (window as unknown as { bench: typeof probe }).bench = probe;
  if (answerCommand !== null) {
    const plain = window.fetch.bind(window);
    window.fetch = async (input, init) => {
      const response = await plain(input, init);
      if (probe.marks.answer === undefined && typeof init?.body === 'string' && init.body.includes(`"${answerCommand}"`)) {
        await response.clone().text();
        probe.marks.answer = performance.now();
        performance.mark('bench-answer');
      }
      return response;
    };
  }
  // Thumbnails carry an element-timing name as they enter the page, before their first paint.
  new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (!(node instanceof Element)) continue;
        for (const image of node.matches('img') ? [node] : node.querySelectorAll('img')) {
          if (image.closest('.cull-grid, #reference')) image.setAttribute('elementtiming', 'bench-thumb');
        }
      }
    }
    if (probe.marks.grid === undefined && document.querySelector('.cull-grid .cull-card, #reference .card')) {
      probe.marks.grid = -1;
      requestAnimationFrame(() => setTimeout(() => {
        probe.marks.grid = performance.now();
        performance.mark('bench-grid-painted');
      }));
    }
  }).observe(document, { childList: true, subtree: true });
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries() as Array<PerformanceEntry & { renderTime: number; loadTime: number }>) {
      const at = entry.renderTime || entry.loadTime;
      if (probe.marks.thumb === undefined || at < probe.marks.thumb) probe.marks.thumb = at;
    }
  }).observe({ type: 'element', buffered: true });
  new PerformanceObserver((list) => {
    if (probe.recording) probe.longTasks += list.getEntries().length;
  }).observe({ type: 'longtask', buffered: false });
  const tick = (at: number) => {
    if (probe.recording) probe.frames.push(at);
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

type Probe = { marks: Record<string, number>; frames: number[]; longTasks: number; recording: boolean };
const probeOf = (page: Page) => page.evaluate(() => (window as unknown as { bench: Probe }).bench);

async function record(page: Page, on: boolean): Promise<Phase | null> {
  if (on) {
    await page.evaluate(() => {
      const bench = (window as unknown as { bench: Probe }).bench;
      bench.frames = [];
      bench.longTasks = 0;
      bench.recording = true;
    });
    return null;
  }
  const probe = await page.evaluate(() => {
    const bench = (window as unknown as { bench: Probe }).bench;
    bench.recording = false;
    return bench;
  });
  const intervals = probe.frames.slice(1).map((at, i) => at - probe.frames[i]).sort((a, b) => a - b);
  const pick = (q: number) => (intervals.length === 0 ? 0 : intervals[Math.min(intervals.length - 1, Math.ceil(intervals.length * q) - 1)]);
  return { medianMs: Number(pick(0.5).toFixed(1)), p95Ms: Number(pick(0.95).toFixed(1)), longTasks: probe.longTasks };
}

/** Wheel-scrolls the document from top to bottom, 600 pixels a step. */
async function wheelToEnd(page: Page): Promise<void> {
  await page.mouse.move(400, 600);
  for (;;) {
    const [y, end] = await page.evaluate(() => [window.scrollY, document.documentElement.scrollHeight - window.innerHeight]);
    if (y >= end - 1) break;
    await page.mouse.wheel(0, 600);
    await page.waitForTimeout(16);
  }
}

/** Used JS heap after a collection (MB), DOM nodes, and the renderer's resident memory (MB). */
async function memory(context: BrowserContext, page: Page): Promise<{ heapMb: number; nodes: number; rssMb: number }> {
  const cdp = await context.newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  const { nodes } = await cdp.send('Memory.getDOMCounters');
  return { heapMb: Number((usedSize / 1024 ** 2).toFixed(1)), nodes, rssMb: rendererRssMb() };
}

/** The largest resident size among this process's Chromium renderers: one page is open at a time. */
function rendererRssMb(): number {
  const parent = new Map<number, number>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parent.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // Gone meanwhile.
    }
  }
  const ours = (pid: number) => {
    for (let at = parent.get(pid); at !== undefined && at > 1; at = parent.get(at)) if (at === process.pid) return true;
    return false;
  };
  let largest = 0;
  for (const pid of parent.keys()) {
    if (!ours(pid)) continue;
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) continue;
      const rss = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (rss) largest = Math.max(largest, Number(rss[1]) / 1024);
    } catch {
      // Gone meanwhile.
    }
  }
  return Math.round(largest);
}

// ----- the two pages -----

async function cullGrid(stacked: boolean, scale: number): Promise<Figures> {
  let held = RECORD;
  let loads = 0;
  answerCullJob(host, JOB)
    .answer('cull_view', () => {
      loads += 1;
      return held;
    })
    .answer('set_cull_state', ({ fileId, state }: Record<string, unknown>) => (held = applyLocalState(held, fileId as number, state as CullState | null)))
    .fail('cull_large_preview', "This isn't available in this build yet.");
  const context = await browser.newContext({ viewport: VIEWPORT, deviceScaleFactor: scale });
  await context.addInitScript(pageProbes, 'cull_view');
  await context.addInitScript({ path: GLOBALS });
  await context.addInitScript((prefs) => window.localStorage.setItem('vusk.cull.grid', prefs), JSON.stringify({ layout: 'grid', size: ROW, stacks: stacked }));
  const page = await context.newPage();
  await page.goto(host.url);
  await page.getByRole('tab', { name: /Bench wedding/ }).click();
  await page.waitForFunction(() => {
    const marks = (window as unknown as { bench: Probe }).bench.marks;
    return marks.grid > 0 && marks.thumb !== undefined;
  }, null, { timeout: 120_000 });
  const { marks } = await probeOf(page);

  await record(page, true);
  await wheelToEnd(page);
  const scroll = (await record(page, false))!;

  // 50 decisions by key from the top, 100 ms apart, each answered with that photo changed.
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.locator('.cull-card__button').first().click();
  await record(page, true);
  for (let i = 0; i < DECISIONS; i += 1) {
    const started = Date.now();
    await page.keyboard.press(i % 2 === 0 ? 'x' : 'p');
    await page.keyboard.press('ArrowRight');
    await page.waitForTimeout(Math.max(0, 100 - (Date.now() - started)));
  }
  const decide = (await record(page, false))!;

  await wheelToEnd(page);
  for (let i = 0; i < 10; i += 1) {
    const before = loads;
    held = { ...held, counts: { ...held.counts, judged: held.counts.judged + 1 } };
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await waitFor(() => loads > before);
    await page.waitForTimeout(100);
  }
  const mem = await memory(context, page);
  await context.close();
  return { paintMs: Math.round(marks.grid - marks.answer), thumbMs: Math.round(marks.thumb - marks.answer), scroll, decide, ...mem };
}

async function waitFor(done: () => boolean): Promise<void> {
  for (let i = 0; i < 200 && !done(); i += 1) await new Promise((resolve) => setTimeout(resolve, 25));
}

/** The same thumbnails as lazy images in the same justified rows, from a list in the page. */
async function reference(stacked: boolean, scale: number, width: number): Promise<Figures> {
  const shown = stacked ? RECORD.stacks.map((stack) => RECORD.photos[stack.bestId - 1]) : RECORD.photos;
  const cards = shown.map((photo) => ({ src: `${host.url}__asset${photo.thumb}`, ratio: photo.width / photo.height }));
  const context = await browser.newContext({ viewport: VIEWPORT, deviceScaleFactor: scale });
  const page = await context.newPage();
  await page.setContent(
    `<style>body{margin:0;background:#0d1117}#reference{display:flex;flex-wrap:wrap;gap:6px;padding:6px;width:${width}px;box-sizing:border-box}` +
      '.card{position:relative;overflow:hidden;border-radius:6px;min-width:0}.card img{width:100%;height:100%;object-fit:cover;display:block}' +
      '.card.decided img{opacity:.55}.filler{flex:99900 1 0px;height:0}</style><div id="reference"></div>',
  );
  await page.evaluate(pageProbes, null);
  // The page's own builder of the rows, kept for the refreshes.
  await page.evaluate(
    ([list, row]) => {
      const build = () => {
        const grid = document.getElementById('reference')!;
        grid.replaceChildren();
        for (const { src, ratio } of list) {
          const card = document.createElement('div');
          card.className = 'card';
          card.style.flex = `${ratio * 100} 1 ${ratio * row}px`;
          card.style.aspectRatio = String(ratio);
          const img = document.createElement('img');
          img.loading = 'lazy';
          img.decoding = 'async';
          img.src = src;
          card.append(img);
          grid.append(card);
        }
        const filler = document.createElement('span');
        filler.className = 'filler';
        grid.append(filler);
      };
      (window as unknown as { rebuild: () => void }).rebuild = build;
      (window as unknown as { bench: Probe }).bench.marks.answer = performance.now();
      build();
    },
    [cards, ROW] as const,
  );
  await page.waitForFunction(() => {
    const marks = (window as unknown as { bench: Probe }).bench.marks;
    return marks.grid > 0 && marks.thumb !== undefined;
  }, null, { timeout: 120_000 });
  const { marks } = await probeOf(page);

  await record(page, true);
  await wheelToEnd(page);
  const scroll = (await record(page, false))!;

  await page.evaluate(() => window.scrollTo(0, 0));
  await record(page, true);
  for (let i = 0; i < DECISIONS; i += 1) {
    const started = Date.now();
    await page.evaluate((at) => document.querySelectorAll('#reference .card')[at]?.classList.toggle('decided'), i);
    await page.waitForTimeout(Math.max(0, 100 - (Date.now() - started)));
  }
  const decide = (await record(page, false))!;

  await wheelToEnd(page);
  for (let i = 0; i < 10; i += 1) {
    await page.evaluate(() => (window as unknown as { rebuild: () => void }).rebuild());
    await page.waitForTimeout(100);
  }
  const mem = await memory(context, page);
  await context.close();
  return { paintMs: Math.round(marks.grid - marks.answer), thumbMs: Math.round(marks.thumb - marks.answer), scroll, decide, ...mem };
}

/** The grid's own width in the cull screen at this window size. */
async function gridWidth(): Promise<number> {
  answerCullJob(host, JOB)
    .answer('cull_view', RECORD);
  const context = await browser.newContext({ viewport: VIEWPORT });
  await context.addInitScript({ path: GLOBALS });
  const page = await context.newPage();
  await page.goto(host.url);
  await page.getByRole('tab', { name: /Bench wedding/ }).click();
  const width = await page.locator('.cull-grid').first().evaluate((element) => element.getBoundingClientRect().width);
  await context.close();
  return Math.round(width);
}

const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

it(`a cull grid of ${PHOTOS} photos in ${RECORD.stacks.length} stacks`, async () => {
  const width = await gridWidth();
  const lines: string[] = [];
  for (const scale of [1, 2]) {
    for (const stacked of [true, false]) {
      const ratios: Record<string, number[]> = {};
      const grids: Figures[] = [];
      const refs: Figures[] = [];
      for (let run = 0; run < RUNS; run += 1) {
        const grid = await cullGrid(stacked, scale);
        const ref = await reference(stacked, scale, width);
        grids.push(grid);
        refs.push(ref);
        const put = (name: string, a: number, b: number) => (ratios[name] ??= []).push(a / Math.max(1, b));
        put('first paint', grid.paintMs, ref.paintMs);
        put('first thumbnail', grid.thumbMs, ref.thumbMs);
        put('scroll frame median', grid.scroll.medianMs, ref.scroll.medianMs);
        put('scroll frame p95', grid.scroll.p95Ms, ref.scroll.p95Ms);
        put('decide frame median', grid.decide.medianMs, ref.decide.medianMs);
        put('decide frame p95', grid.decide.p95Ms, ref.decide.p95Ms);
        put('JS heap', grid.heapMb, ref.heapMb);
        put('DOM nodes', grid.nodes, ref.nodes);
        put('renderer RSS', grid.rssMb, ref.rssMb);
      }
      const pick = (list: Figures[], read: (f: Figures) => number) => median(list.map(read));
      const figures = (list: Figures[]) =>
        `paint ${pick(list, (f) => f.paintMs)} ms, first thumbnail ${pick(list, (f) => f.thumbMs)} ms; scroll frames ${pick(list, (f) => f.scroll.medianMs)}/${pick(list, (f) => f.scroll.p95Ms)} ms, ` +
        `${pick(list, (f) => f.scroll.longTasks)} long tasks; decisions ${pick(list, (f) => f.decide.medianMs)}/${pick(list, (f) => f.decide.p95Ms)} ms, ${pick(list, (f) => f.decide.longTasks)} long tasks; ` +
        `heap ${pick(list, (f) => f.heapMb)} MB, ${pick(list, (f) => f.nodes)} nodes, renderer ${pick(list, (f) => f.rssMb)} MB`;
      lines.push(
        `${stacked ? 'stack grid' : 'frame grid'} at pixel ratio ${scale} (median of ${RUNS}):`,
        `  cull grid: ${figures(grids)}`,
        `  reference: ${figures(refs)}`,
        `  ratios to the reference: ${Object.entries(ratios)
          .map(([name, list]) => `${name} ${median(list).toFixed(2)}`)
          .join(', ')}`,
      );
    }
  }
  console.log(lines.join('\n'));
});

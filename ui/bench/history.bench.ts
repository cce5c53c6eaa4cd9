// The job history overlay against the real back end ($BUILD_DIR/vusk-vedeve-testhost, signed in to
// the gallery-service fake), in Debian's Chromium. Measures:
// - a BENCH_FILES-file offload (2,000 by default) to two temporary destinations with the history
//   overlay open, against the same offload with it closed, in the same run: the offload time ratio
//   and the number of "job_history" calls the page made during each;
// - with BENCH_ENTRIES jobs in the store (1,000 by default), the time from opening the overlay to the
//   first paint of its list, against one "job_history" call alone over the test host's HTTP.

import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, it } from 'vitest';
import type { JobHistoryEntry, Snapshot } from '../src/backend/types';
import { WINDOW, launchBrowser } from '../tests/support/browser';
import { signedIn } from '../tests/support/signedin';

const FILES = Number(process.env.BENCH_FILES ?? 2000);
const ENTRIES = Number(process.env.BENCH_ENTRIES ?? 1000);
const root = mkdtempSync(join(tmpdir(), 'vusk-bench-history-'));
const volumes = join(root, 'volumes');

function makeCard(name: string): string {
  const dir = join(volumes, name, 'DCIM', '100CANON');
  mkdirSync(dir, { recursive: true });
  for (let n = 1; n <= FILES; n += 1) {
    const bytes = Buffer.alloc(16 * 1024, n % 251);
    bytes.write(`${name} IMG_${n}`);
    writeFileSync(join(dir, `IMG_${String(n).padStart(4, '0')}.JPG`), bytes);
  }
  return join(volumes, name);
}

const browser = await launchBrowser();
const session = await signedIn(browser, { remotes: { VUSK_VEDEVE_VOLUMES: volumes } });
const { host } = session;
afterAll(async () => {
  await session.stop();
  await browser.close();
  rmSync(root, { recursive: true, force: true });
});

// A page of its own, opened as the test host's fixture opens one, with a counter of the page's
// "job_history" calls and a mark of the list's first paint after an opening. The counter wraps the
// page's fetch before the page globals take it.
const context = await browser.newContext(WINDOW);
await context.addInitScript(() => {
  const bench = { historyCalls: 0, opened: 0, paint: 0 };
  (window as unknown as { bench: typeof bench }).bench = bench;
  const plain = window.fetch.bind(window);
  window.fetch = (input, init) => {
    if (typeof init?.body === 'string' && init.body.includes('"job_history"')) bench.historyCalls += 1;
    return plain(input, init);
  };
  new MutationObserver(() => {
    if (bench.opened === 0 || bench.paint !== 0 || !document.querySelector('.history-row')) return;
    bench.paint = -1;
    requestAnimationFrame(() => setTimeout(() => (bench.paint = performance.now())));
  }).observe(document, { childList: true, subtree: true });
});
await context.addInitScript({ content: await (await host.request('/__globals.js')).text() });
const page = await context.newPage();
const cookie = await context.request.get(`${host.url}__session?token=${encodeURIComponent(host.token)}`);
if (cookie.status() !== 204) throw new Error(`session refused: HTTP ${cookie.status()}`);
await page.goto(host.url);
await page.getByText(`${session.account.workspace.name} · Connected`).waitFor();

const benchState = (p: Page) => p.evaluate(() => (window as unknown as { bench: { historyCalls: number; opened: number; paint: number } }).bench);

async function offload(name: string): Promise<{ seconds: number; historyCalls: number }> {
  const card = makeCard(name);
  const destinations = [join(root, 'drives', name, 'SSD-A'), join(root, 'drives', name, 'T7')];
  destinations.forEach((folder) => mkdirSync(folder, { recursive: true }));
  const callsBefore = (await benchState(page)).historyCalls;
  const started = performance.now();
  const answer = await host.call('start_job', {
    request: { source: card, sourceLabel: name, destinations, jobName: name, previewLongEdge: 2048, previewQuality: 85, pairMode: 'jpeg' },
  });
  if (!answer.ok) throw new Error(`start_job: ${answer.error}`);
  const jobId = answer.value as string;
  for (;;) {
    const snapshot = await host.call('get_snapshot', { jobId });
    if (snapshot.ok && !(snapshot.value as Snapshot).running) break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const seconds = (performance.now() - started) / 1000;
  // The last reload asked by the job's end is part of the overlay's cost.
  await new Promise((resolve) => setTimeout(resolve, 1000));
  return { seconds, historyCalls: (await benchState(page)).historyCalls - callsBefore };
}

/** Copies the store's first job to `count` more jobs, with their destinations, files, copies and counters. */
function fillStore(count: number): void {
  const tables = ['jobs', 'destinations', 'files', 'copies', 'file_counts', 'copy_counts', 'original_counts'];
  const lines = ['BEGIN;'];
  for (const table of tables) {
    const key = table === 'jobs' ? 'id' : 'job_id';
    lines.push(`CREATE TEMP TABLE t_${table} AS SELECT * FROM ${table} WHERE ${key} = (SELECT id FROM jobs ORDER BY created_at LIMIT 1);`);
  }
  for (let n = 0; n < count; n += 1) {
    for (const table of tables) {
      const key = table === 'jobs' ? 'id' : 'job_id';
      lines.push(`UPDATE t_${table} SET ${key} = 'bench-${n}';`, `INSERT INTO ${table} SELECT * FROM t_${table};`);
    }
  }
  lines.push('COMMIT;');
  execFileSync('sqlite3', ['-bail', join(host.dataFolder, 'vedeve.db')], { input: `.timeout 10000\n${lines.join('\n')}\n` });
}

it(`offload of ${FILES} files with the history open and closed; first paint of ${ENTRIES} entries`, async () => {
  const closed = await offload('CLOSED');
  await page.getByRole('button', { name: 'Job history' }).click();
  await page.getByRole('list', { name: 'Jobs' }).waitFor();
  const open = await offload('OPEN');
  await page.getByRole('region', { name: 'Job history' }).getByRole('button', { name: 'Done' }).click();

  fillStore(ENTRIES - 2);
  const stored = await host.call('job_history');
  if (!stored.ok) throw new Error(`job_history: ${stored.error}`);
  const entries = (stored.value as JobHistoryEntry[]).length;
  // One "job_history" alone over the host's HTTP, from the page as the bridge sends it (best of 5).
  const aloneMs = await page.evaluate(async () => {
    const call = (window as unknown as { __VUSK_SHELL__: { core: { invoke: (cmd: string) => Promise<unknown> } } }).__VUSK_SHELL__.core;
    let best = Infinity;
    for (let i = 0; i < 5; i += 1) {
      const start = performance.now();
      await call.invoke('job_history');
      best = Math.min(best, performance.now() - start);
    }
    return best;
  });
  const paints: number[] = [];
  for (let i = 0; i < 5; i += 1) {
    const opened = await page.evaluate(() => {
      const bench = (window as unknown as { bench: { opened: number; paint: number } }).bench;
      bench.paint = 0;
      bench.opened = performance.now();
      (document.querySelector('button[aria-label="Job history"]') as HTMLButtonElement).click();
      return bench.opened;
    });
    await page.waitForFunction(() => (window as unknown as { bench: { paint: number } }).bench.paint > 0, null, { timeout: 60_000 });
    paints.push((await benchState(page)).paint - opened);
    await page.getByRole('region', { name: 'Job history' }).getByRole('button', { name: 'Done' }).click();
    await page.evaluate(() => ((window as unknown as { bench: { opened: number } }).bench.opened = 0));
  }
  const paintMs = Math.min(...paints);
  console.log(
    [
      `history offload: ${FILES} files to two drives, overlay closed ${closed.seconds.toFixed(2)} s (${closed.historyCalls} "job_history" calls), open ${open.seconds.toFixed(2)} s (${open.historyCalls} calls); time ratio open to closed ${(open.seconds / closed.seconds).toFixed(2)}`,
      `history first paint: ${entries} entries ${Math.round(paintMs)} ms from opening (best of 5), "job_history" alone ${Math.round(aloneMs)} ms (best of 5); ratio ${(paintMs / Math.max(1, aloneMs)).toFixed(2)}`,
    ].join('\n'),
  );
});

// Job tabs under a stream of progress events: three running jobs, each sent a fresh snapshot every
// 0.4 s for BENCH_SECONDS (60 by default), first with a job tab open for each, then with the same
// stream delivered to the frame with no job view mounted, in the same run. Reports main-thread
// tasks over 50 ms (long tasks) and the median script time per event, from Chromium's own metrics.

import type { CDPSession, Page } from 'playwright-core';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { destination, jobSnapshot } from '../src/test/jobs';
import type { Snapshot } from '../src/backend/types';
import { WINDOW, launchBrowser } from '../tests/support/browser';
import { FakeHost } from '../tests/support/fakehost';
import { GLOBALS } from '../tests/support/policy';
import { account } from '../tests/support/records';

const SECONDS = Number(process.env.BENCH_SECONDS ?? 60);
const PERIOD_MS = 400;
const JOBS = ['a', 'b', 'c'];

function snapshotAt(jobId: string, tick: number): Snapshot {
  const total = 20_000;
  const verified = Math.min(total, tick * 40);
  return jobSnapshot({
    jobId,
    running: true,
    galleryTitle: `Job ${jobId}`,
    uploadsEnabled: true,
    galleryId: `g-${jobId}`,
    destinations: [
      destination(0, `/media/anna/SSD-${jobId}/Job`, { verified, total, bytesLeft: (total - verified) * 24e6, bytesPerSec: 180e6 + (tick % 7) * 1e6 }),
      destination(1, `/media/anna/T7-${jobId}/Job`, { verified: Math.max(0, verified - 80), total, bytesLeft: (total - verified + 80) * 24e6, bytesPerSec: 120e6 }),
    ],
    counts: { totalFiles: total, photos: total, previewsDone: Math.max(0, verified - 60), uploadsDone: Math.max(0, verified - 140) },
    uploadBytesPerSec: 2.4e6,
    attention: Array.from({ length: 12 }, (_, i) => ({
      fileId: i + 1, relPath: `DCIM/100CANON/IMG_${1000 + i}.CR3`, stage: 'plan' as const, reason: 'RAW photos publish on a paid plan.', destIdx: null, previewLive: false, upgradeUrl: null,
    })),
  });
}

interface Figures {
  events: number;
  longTasks: number;
  longestMs: number;
  medianScriptMsPerEvent: number;
}

const browser = await launchBrowser();
let host: FakeHost;
afterAll(async () => {
  await host?.stop();
  await browser.close();
});
beforeAll(async () => {
  host = await new FakeHost().start();
});

async function measure(withViews: boolean): Promise<Figures> {
  host
    .answer('update_status', { state: 'idle' })
    .answer('get_account', account())
    .answer('refresh_galleries', account())
    .answer('running_job_ids', withViews ? JOBS : [])
    .answer('get_snapshot', ({ jobId }: Record<string, unknown>) => snapshotAt(jobId as string, 0))
    .answer('drive_info', () => {
      throw new Error('not a drive');
    });
  const context = await browser.newContext(WINDOW);
  await context.addInitScript({ path: GLOBALS });
  await context.addInitScript(() => {
    const seen: number[] = [];
    (window as unknown as { longTasks: number[] }).longTasks = seen;
    new PerformanceObserver((list) => list.getEntries().forEach((e) => seen.push(e.duration))).observe({ type: 'longtask', buffered: true });
  });
  const page: Page = await context.newPage();
  await page.goto(host.url);
  await page.getByText('Berg Studio · Connected').waitFor();
  if (withViews) await page.locator('.job-view[data-job-id="c"] .job-head').waitFor({ state: 'attached' });
  await expect.poll(() => host.listeners).toBeGreaterThan(0);
  await page.evaluate(() => ((window as unknown as { longTasks: number[] }).longTasks.length = 0));
  const cdp: CDPSession = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const scriptSeconds = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    return metrics.find((m) => m.name === 'ScriptDuration')!.value;
  };

  const perEvent: number[] = [];
  const ticks = Math.round((SECONDS * 1000) / PERIOD_MS);
  let before = await scriptSeconds();
  const start = Date.now();
  for (let tick = 1; tick <= ticks; tick += 1) {
    for (const jobId of JOBS) host.emit('job-progress', snapshotAt(jobId, tick));
    const next = start + tick * PERIOD_MS;
    await new Promise((resolve) => setTimeout(resolve, Math.max(0, next - Date.now())));
    const after = await scriptSeconds();
    perEvent.push(((after - before) * 1000) / JOBS.length);
    before = after;
  }
  const longTasks = await page.evaluate(() => (window as unknown as { longTasks: number[] }).longTasks);
  await context.close();
  perEvent.sort((x, y) => x - y);
  return {
    events: ticks * JOBS.length,
    longTasks: longTasks.length,
    longestMs: Math.round(Math.max(0, ...longTasks)),
    medianScriptMsPerEvent: Number(perEvent[Math.floor(perEvent.length / 2)].toFixed(2)),
  };
}

it(`three job tabs under "job-progress" every ${PERIOD_MS} ms for ${SECONDS} s`, async () => {
  const views = await measure(true);
  const frameOnly = await measure(false);
  const ratio = (frameOnly.medianScriptMsPerEvent > 0 ? views.medianScriptMsPerEvent / frameOnly.medianScriptMsPerEvent : Infinity).toFixed(2);
  console.log(
    [
      `with three job views: ${views.events} events, ${views.longTasks} tasks over 50 ms (longest ${views.longestMs} ms), median script ${views.medianScriptMsPerEvent} ms per event`,
      `frame alone:          ${frameOnly.events} events, ${frameOnly.longTasks} tasks over 50 ms (longest ${frameOnly.longestMs} ms), median script ${frameOnly.medianScriptMsPerEvent} ms per event`,
      `ratio of median script time, views to frame alone: ${ratio}`,
    ].join('\n'),
  );
});

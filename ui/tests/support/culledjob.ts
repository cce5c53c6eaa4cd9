// The culled-job fixture: a complete job with the AI cull, written into the test host's job store
// before the back end starts, by the build's `culled-job` tool (tests/support/tool/culled_job.cpp).
//
//   let job: CulledJob | null = null;
//   const session = await signedIn(browser, { beforeStart: (host) => (job = writeCulledJob(host)) });
//
// Bursts of 1 to 6 frames form one stack each; every photo has a JPEG on a working drive in the
// host's folder and a 480-pixel cull thumbnail at "previews/{job id}/cull/{file id}.jpg" in the
// host's cache. The photos carry faces, verdicts with moments (one burst is the "first-dance"),
// issues, people counts and exposure facts; photo 3 (file id) is undated, photo 4 has no size.

import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import type { TestHost } from './testhost';

export const CULLED_JOB_TOOL = join(process.env.BUILD_DIR ?? new URL('../../../build', import.meta.url).pathname, 'tests', 'culled-job');
export const hasCulledJobTool = existsSync(CULLED_JOB_TOOL);

export interface CulledJob {
  jobId: string;
  photos: number;
  bursts: number;
  /** The job's folder name on the working drive. */
  folder: string;
  /** Its title in the history. */
  title: string;
  /** The working drive the photos lie on. */
  drive: string;
}

/**
 * Writes the job into `host`'s folders; call it from the host's `beforeStart`. Up to 2,000 photos.
 * With `brokenSidecar` the first photo is a RAW file "IMG_0001.CR2" whose sidecar "IMG_0001.xmp"
 * beside it isn't UTF-8, so the sort can't write its values.
 */
export function writeCulledJob(host: TestHost, photos = 60, options: { brokenSidecar?: boolean } = {}): CulledJob {
  const drive = host.folder('working-drive');
  const args = [host.dataFolder, host.cacheFolder, drive, String(photos)];
  if (options.brokenSidecar === true) args.push('--broken-sidecar');
  const out = execFileSync(CULLED_JOB_TOOL, args, { encoding: 'utf8' });
  return { ...(JSON.parse(out) as Omit<CulledJob, 'drive'>), drive };
}

/** Opens the fixture's job from the history in its own tab; a cull job opens on its cull screen. */
export async function openCulledJob(page: Page, job: CulledJob): Promise<void> {
  await page.getByRole('button', { name: 'Job history' }).click();
  const list = page.getByRole('region', { name: 'Job history' }).getByRole('list', { name: 'Jobs' });
  const row = list.getByRole('listitem').filter({ has: page.getByText(job.title, { exact: true }) });
  await row.getByTitle('Open this job in its own tab').click();
  await page.locator(`.job-tab-wrap[data-job-id="${job.jobId}"] [role="tab"][aria-selected="true"]`).waitFor();
}

// How honest the new-job view's "Total backup" estimate is: a generated card of about BENCH_GIB GiB
// (2 by default) of 24 MiB files to two temporary destinations through the real back end; the
// estimate shown before "Start job" (from the measured source and drive speeds) against the
// measured time from "Start job" to "Done", as a ratio. Runs inside the sealed environment with its
// own keyring (bench/estimate.sh), signed in to the gallery-service fake.

import { randomFillSync } from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, expect, it } from 'vitest';
import { launchBrowser } from '../tests/support/browser';
import { signedIn } from '../tests/support/signedin';

const GIB = Number(process.env.BENCH_GIB ?? 2);
const FILE = 24 * 1024 * 1024;

function makeCard(root: string): string {
  const card = join(root, 'EOS_DIGITAL');
  mkdirSync(join(card, 'DCIM', '100CANON'), { recursive: true });
  const bytes = Buffer.alloc(FILE);
  const files = Math.max(1, Math.round((GIB * 1024 ** 3) / FILE));
  for (let i = 0; i < files; i += 1) {
    randomFillSync(bytes);
    writeFileSync(join(card, 'DCIM', '100CANON', `IMG_${String(i).padStart(4, '0')}.CR3`), bytes);
  }
  return card;
}

/** The range of seconds a shown estimate stands for: "under a minute", "≈ 11 min" or "≈ 1 h 05 min". */
function shownRange(text: string): [number, number] {
  if (text === 'under a minute') return [0, 60];
  const hours = /(\d+) h (\d+) min/.exec(text);
  const minutes = hours ? Number(hours[1]) * 60 + Number(hours[2]) : Number(/(\d+) min/.exec(text)?.[1] ?? NaN);
  if (Number.isNaN(minutes)) throw new Error(`not an estimate: ${text}`);
  return [(minutes - 0.5) * 60, (minutes + 0.5) * 60];
}

const work = mkdtempSync(join(tmpdir(), 'vusk-bench-estimate-'));
const browser = await launchBrowser();
afterAll(async () => {
  await browser.close();
  rmSync(work, { recursive: true, force: true });
});

it(`the "Total backup" estimate of a ${GIB} GiB card to two drives against the real copy time`, async () => {
  const card = makeCard(work);
  const drives = [join(work, 'A'), join(work, 'B')];
  for (const drive of drives) mkdirSync(drive);
  const session = await signedIn(browser);
  try {
    const { page, host } = session;
    const view = page.locator('section.tab-view[data-tab="new"]');
    await view.getByRole('heading', { name: 'New vedeve job' }).waitFor({ state: 'attached' });
    const pick = async (path: string) => {
      const response = await host.request('/__test/picker', { method: 'POST', body: JSON.stringify({ paths: [path] }) });
      expect(response.status).toBe(204);
    };
    await pick(card);
    await view.getByRole('button', { name: 'Choose a folder' }).click();
    await view.getByRole('list', { name: 'Source facts' }).getByText(/ files$/).first().waitFor({ timeout: 300_000 });
    await view.getByRole('group', { name: 'What this job does' }).getByRole('button', { name: 'Copy', exact: true }).click();
    for (const drive of drives) {
      await pick(drive);
      await view.getByRole('button', { name: 'Add destination' }).click();
      await view.getByRole('menuitem', { name: /Drive or folder/ }).click();
    }
    const total = view.getByRole('group', { name: 'Total backup' });
    await expect.poll(() => total.locator('.caption').textContent().catch(() => ''), { timeout: 300_000 }).toMatch(/min|minute/);
    const shown = (await total.locator('.caption').textContent())!;

    const started = performance.now();
    await view.getByRole('button', { name: 'Start job' }).click();
    const tab = page.locator('.job-tab-wrap').first();
    await expect.poll(() => tab.textContent(), { timeout: 3_600_000, interval: 250 }).toContain('Done');
    const seconds = (performance.now() - started) / 1000;
    // The view rounds to whole minutes, so the ratio is the range the shown text stands for.
    const [low, high] = shownRange(shown);
    console.log(
      `estimate: "Total backup" ${shown}, start to "Done" ${seconds.toFixed(1)} s, ratio ${(low / seconds).toFixed(2)}–${(high / seconds).toFixed(2)}`,
    );
  } finally {
    await session.stop();
  }
});

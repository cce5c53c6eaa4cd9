// Narrowing a source in the new-job tab against the real back end: on a generated card of
// BENCH_FILES files (20,000 by default) in two shoots six hours apart, with the source facts
// already warm, the time from "Use these" in the events dialog to the narrowed facts shown, as a
// ratio against "scan_source" with the same filters over the test host's HTTP on a second host in
// the same run. Runs inside the sealed environment with its own keyring (bench/new_job_choices.sh).

import { mkdirSync, mkdtempSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, expect, it } from 'vitest';
import { launchBrowser } from '../tests/support/browser';
import { signedIn } from '../tests/support/signedin';
import { TestHost } from '../tests/support/testhost';

const FILES = Number(process.env.BENCH_FILES ?? 20_000);
const SHOOT_A = Date.UTC(2026, 9, 28, 9, 0) / 1000;
const SHOOT_B = SHOOT_A + 6 * 3600;

/** A card of `files` small files in folders of 500; the first half shot from 09:00, the rest six hours later, a second apart. */
function makeCard(root: string, files: number): string {
  const card = join(root, 'EOS_DIGITAL');
  for (let i = 0; i < files; i += 1) {
    const folder = join(card, 'DCIM', `${100 + Math.floor(i / 500)}CANON`);
    if (i % 500 === 0) mkdirSync(folder, { recursive: true });
    const path = join(folder, `IMG_${String(i).padStart(5, '0')}.${i % 2 ? 'JPG' : 'CR3'}`);
    const bytes = Buffer.alloc(512, i % 251);
    bytes.write(`#${i}`);
    writeFileSync(path, bytes);
    const half = i < files / 2;
    const when = (half ? SHOOT_A : SHOOT_B) + (half ? i : i - files / 2);
    utimesSync(path, when, when);
  }
  return card;
}

const work = mkdtempSync(join(tmpdir(), 'vusk-bench-choices-'));
const browser = await launchBrowser();
afterAll(async () => {
  await browser.close();
  rmSync(work, { recursive: true, force: true });
});

it(`"Use these" on a ${FILES}-file card with warm facts, against "scan_source" with the same filters`, async () => {
  const card = makeCard(work, FILES);
  const session = await signedIn(browser);
  const direct = await new TestHost().start();
  try {
    const { page } = session;
    await page.getByRole('heading', { name: 'New vedeve job' }).waitFor({ state: 'attached' });
    const response = await session.host.request('/__test/picker', { method: 'POST', body: JSON.stringify({ paths: [card] }) });
    expect(response.status).toBe(204);
    await page.getByRole('button', { name: 'Choose a folder' }).click();
    const facts = page.getByRole('list', { name: 'Source facts' });
    await facts.getByText(/ files$/).first().waitFor({ timeout: 300_000 });
    const dialog = page.getByRole('dialog', { name: '2 events on this card' });
    await dialog.waitFor({ timeout: 300_000 });
    await dialog.getByRole('checkbox').nth(1).uncheck();

    const started = performance.now();
    await dialog.getByRole('button', { name: 'Use these' }).click();
    await facts.getByText(/ of [\d,]+ files$/).waitFor({ timeout: 300_000 });
    const inPage = (performance.now() - started) / 1000;

    const events = [{ from: SHOOT_A, to: SHOOT_A + FILES / 2 - 1 }];
    const filters = { fileTypes: 'all', events, range: null, cameras: null, people: 'all' };
    const before = performance.now();
    const answer = await direct.call('scan_source', { path: card, filters });
    const alone = (performance.now() - before) / 1000;
    expect(answer.ok, JSON.stringify(answer)).toBe(true);
    console.log(
      `choices: "Use these" to facts ${inPage.toFixed(3)} s, "scan_source" alone ${alone.toFixed(3)} s, ratio ${(inPage / alone).toFixed(2)}`,
    );
  } finally {
    await direct.stop();
    await session.stop();
  }
});

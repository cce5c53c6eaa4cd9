// The AI cull switch of the new-job form against the real back end: it starts from the stored
// default ("cull_default"), and turning it stores the new default ("set_cull_default"), so a
// reloaded form starts the way the photographer left it.

import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Locator, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { FAKE_SERVICE } from '../support/fakeservice';
import { signedInTests } from '../support/signedintests';
import { hasTestHost } from '../support/testhost';

const SOON = { timeout: 15_000 };

describe.skipIf(!hasTestHost || FAKE_SERVICE === undefined)('the AI cull default against the real back end', () => {
  const e2e = signedInTests();

  const newJob = (page: Page): Locator => page.locator('section.tab-view[data-tab="new"]');
  const cullSwitch = (page: Page) => newJob(page).getByRole('switch', { name: /AI cull/ });
  const stored = () =>
    execFileSync('sqlite3', [join(e2e.session.host.dataFolder, 'vedeve.db'), "SELECT value FROM settings WHERE key = 'cull_default'"], {
      encoding: 'utf8',
    }).trim();

  /** Picks `card` as the source through the folder picker double, and waits for its facts. */
  async function chooseCard(page: Page, card: string): Promise<void> {
    const response = await e2e.session.host.request('/__test/picker', { method: 'POST', body: JSON.stringify({ paths: [card] }) });
    expect(response.status).toBe(204);
    await newJob(page).getByRole('button', { name: 'Choose a folder' }).click();
    await cullSwitch(page).waitFor(SOON);
  }

  it('turning the switch stores the default, and a reloaded form starts from it', async () => {
    const work = e2e.folder('culldefault');
    const card = join(work, 'EOS_DIGITAL');
    mkdirSync(join(card, 'DCIM/100CANON'), { recursive: true });
    for (const n of [1, 2, 3]) writeFileSync(join(card, `DCIM/100CANON/IMG_000${n}.JPG`), Buffer.alloc(4096, n));
    const { page, errors } = await e2e.signIn();
    await newJob(page).waitFor({ state: 'attached' });

    // No stored default: the switch starts off.
    expect(stored()).toBe('');
    await chooseCard(page, card);
    expect(await cullSwitch(page).isChecked()).toBe(false);

    await cullSwitch(page).check();
    await expect.poll(stored, SOON).toBe('on');
    await page.reload();
    await chooseCard(page, card);
    await expect.poll(() => cullSwitch(page).isChecked(), SOON).toBe(true);

    await cullSwitch(page).uncheck();
    await expect.poll(stored, SOON).toBe('off');
    await page.reload();
    await chooseCard(page, card);
    await expect.poll(() => cullSwitch(page).isChecked(), SOON).toBe(false);
    expect(errors).toStrictEqual([]);
  }, 90_000);
});

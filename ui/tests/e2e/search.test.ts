// The photo search overlay against the real back end: opened from the header, closed with "Done".
// Until photo search is built the overlay shows the back end's answer as its alert.

import { describe, expect, it } from 'vitest';
import { NOT_BUILT } from '../../src/backend/api';
import { FAKE_SERVICE } from '../support/fakeservice';
import { signedInTests } from '../support/signedintests';
import { hasTestHost } from '../support/testhost';
import { skipUnbuilt } from '../support/waiting';

describe.skipIf(!hasTestHost || FAKE_SERVICE === undefined)('photo search against the real back end', () => {
  const e2e = signedInTests();

  it('opens from the header, offers the model download, and "Done" returns to the window as it was', async (ctx) => {
    const session = await e2e.signIn();
    const { host, page } = session;
    const main = page.locator('.app-main');
    await page.getByRole('button', { name: 'Search photos' }).click();
    const overlay = page.getByRole('region', { name: 'Photo search' });
    await overlay.getByRole('heading', { name: 'Search photos' }).waitFor();
    expect(await main.isVisible()).toBe(false);
    const done = async () => {
      await overlay.getByRole('button', { name: 'Done' }).click();
      await overlay.waitFor({ state: 'detached' });
      expect(await main.isVisible()).toBe(true);
      expect(await page.getByRole('button', { name: 'Search photos' }).getAttribute('aria-pressed')).toBe('false');
    };

    await skipUnbuilt(ctx, host, 'search_status', async () => {
      const alert = overlay.getByRole('alert');
      await alert.waitFor();
      expect(await alert.textContent()).toBe(NOT_BUILT);
      await done();
    });

    // A fresh data folder has no search model yet.
    await overlay.getByRole('heading', { name: 'Download the search model' }).waitFor();
    expect(await overlay.getByRole('button', { name: 'Download' }).isEnabled()).toBe(true);
    expect(await overlay.getByText(/^EmbeddingGemma 2 by Google \(Apache 2\.0\), .+, downloaded once and checked\. After that, search works offline\.$/).count()).toBe(1);
    expect(await overlay.getByRole('button', { name: 'Add a folder' }).isDisabled()).toBe(true);
    expect(await overlay.getByText('Search model not installed').count()).toBe(1);
    await done();
    expect(session.errors).toStrictEqual([]);
  }, 120_000);
});

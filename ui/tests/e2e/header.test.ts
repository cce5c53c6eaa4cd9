import { execFileSync } from 'node:child_process';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { NOT_BUILT } from '../../src/backend/api';
import { launchBrowser } from '../support/browser';
import { FAKE_SERVICE, signedInGallery } from '../support/fakeservice';
import type { FakeService } from '../support/fakeservice';
import { TestHost, hasTestHost } from '../support/testhost';
import { skipUnbuilt } from '../support/waiting';

// Signed in through the real back end against a fake gallery service; the token goes to the
// keyring of the tier's own session, never the developer's.
describe.skipIf(!hasTestHost || !FAKE_SERVICE)('the signed-in header against the real back end', () => {
  let browser: Browser;
  let gallery: FakeService;
  let host: TestHost;
  let context: BrowserContext;
  let page: Page;
  let errors: string[];

  beforeAll(async () => {
    browser = await launchBrowser();
    gallery = await signedInGallery().start();
    host = await new TestHost({ VUSK_VEDEVE_SERVER: gallery.base }).start();
    const signedIn = await host.call('sign_in', { email: 'ana@example.com', password: 'pw', workspaceId: null });
    if (!signedIn.ok) throw new Error(`sign_in: ${signedIn.error}`);
    ({ context, page, errors } = await host.open(browser));
  });
  afterAll(async () => {
    await context?.close();
    await browser?.close();
    await host?.stop();
    await gallery?.stop();
  });

  it('shows the workspace of the stored account, whose token is in the session keyring', async () => {
    const connection = page.getByText('Berg Studio · Connected');
    await connection.waitFor();
    expect(await connection.locator('..').getAttribute('title')).toBe(gallery.base);
    const token = execFileSync('secret-tool', ['lookup', 'service', 'Vusk Vedeve', 'account', gallery.base], { encoding: 'utf8' });
    expect(token.trim()).toBe('tok-e2e');
    expect(errors).toStrictEqual([]);
  });

  it('a speed test that cannot reach its service shows no internet, with the cause in the tooltip', async (ctx) => {
    const start = page.getByRole('button', { name: 'Test internet speed' });
    await skipUnbuilt(ctx, host, 'speed_test', async () => {
      await start.click();
      const unavailable = page.getByText('Speed test unavailable');
      await unavailable.waitFor();
      expect(await unavailable.getAttribute('title')).toBe(NOT_BUILT);
      expect(await page.getByText(/No internet/).count()).toBe(0);
    });
    await start.click();
    const retry = page.getByRole('button', { name: 'No internet · retry' });
    await retry.waitFor();
    expect(await retry.getAttribute('title')).toMatch(/^Speed test could not reach the internet: .+\nClick to test again$/s);
  });
});

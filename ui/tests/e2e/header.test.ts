import { execFileSync } from 'node:child_process';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser } from '../support/browser';
import { FAKE_SERVICE, FakeService as ScriptedFake, signedInGallery } from '../support/fakeservice';
import type { FakeService } from '../support/fakeservice';
import { TestHost, hasTestHost } from '../support/testhost';

// Signed in through the real back end against a fake gallery service; the token goes to the
// keyring of the tier's own session, never the developer's.
describe.skipIf(!hasTestHost || !FAKE_SERVICE)('the signed-in header against the real back end', () => {
  let browser: Browser;
  let gallery: FakeService;
  let speedService: ScriptedFake;
  let host: TestHost;
  let context: BrowserContext;
  let page: Page;
  let errors: string[];

  beforeAll(async () => {
    browser = await launchBrowser();
    gallery = await signedInGallery().start();
    speedService = await new ScriptedFake(['speedtest'], []).start();
    host = await new TestHost({ VUSK_VEDEVE_SERVER: gallery.base, VUSK_VEDEVE_SPEEDTEST_URL: speedService.base }).start();
    const signedIn = await host.call('sign_in', { email: 'ana@example.com', password: 'pw', workspaceId: null });
    if (!signedIn.ok) throw new Error(`sign_in: ${signedIn.error}`);
    ({ context, page, errors } = await host.open(browser));
  });
  afterAll(async () => {
    await context?.close();
    await browser?.close();
    await host?.stop();
    await gallery?.stop();
    await speedService?.stop();
  });

  it('shows the workspace of the stored account, whose token is in the session keyring', async () => {
    const connection = page.getByText('Berg Studio · Connected');
    await connection.waitFor();
    expect(await connection.locator('..').getAttribute('title')).toBe(gallery.base);
    const token = execFileSync('secret-tool', ['lookup', 'service', 'Vusk Vedeve', 'account', gallery.base], { encoding: 'utf8' });
    expect(token.trim()).toBe('tok-e2e');
    expect(errors).toStrictEqual([]);
  });

  it('a speed test against the service shows download and upload, with the ping in the tooltip', async () => {
    await speedService.clearLog();
    await page.getByRole('button', { name: 'Test internet speed' }).click();
    const result = page.getByRole('button', { name: /Mbps$/ });
    await result.waitFor({ timeout: 30_000 });
    expect(await result.textContent()).toMatch(/^[\d,.]+[\d,.]+ Mbps$/);
    expect(await result.getAttribute('title')).toMatch(/ · ping \d+ ms · tested .+\nClick to test again$/s);
    const log = await speedService.log();
    expect(log.map((r) => `${r.method} ${r.target}`)).toStrictEqual([
      ...Array(5).fill('GET /__down?bytes=0'),
      'GET /__down?bytes=25000000',
      ...Array(8).fill('POST /__up'),
    ]);
  });

  it('a speed test that cannot reach its service shows no internet, with the cause in the tooltip', async () => {
    await speedService.script([{ method: 'GET', path: '/__down', replies: [{ status: 503 }] }]);
    await page.reload();
    await page.getByRole('button', { name: 'Test internet speed' }).click();
    const retry = page.getByRole('button', { name: 'No internet · retry' });
    await retry.waitFor();
    expect(await retry.getAttribute('title')).toBe(
      'Speed test could not reach the internet: HTTP status server error (503 Service Unavailable)\nClick to test again',
    );
  });
});

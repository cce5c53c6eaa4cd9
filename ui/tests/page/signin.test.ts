import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, BrowserContext, BrowserContextOptions, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { MIN_WINDOW, WINDOW, launchBrowser, watchErrors } from '../support/browser';
import { FakeHost } from '../support/fakehost';
import { GLOBALS } from '../support/policy';
import { account } from '../support/records';

const SHOTS = new URL('../../test-results/', import.meta.url).pathname;
const STARTED = { deviceCode: 'dev-1', userCode: 'QX-7K2', expiresAt: '2099-01-01T00:00:00Z' };
const STUDIOS = { account: null, workspaces: [{ id: 'a', name: 'Atelier' }, { id: 'b', name: 'Berg Studio' }] };

let browser: Browser;
let host: FakeHost;
let contexts: BrowserContext[] = [];

beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});
beforeEach(async () => {
  host = await new FakeHost().start();
  host
    .answer('get_account', null)
    .answer('update_status', { state: 'idle' })
    .answer('running_job_ids', [])
    .answer('sign_in', STUDIOS)
    .answer('start_browser_sign_in', STARTED)
    .answer('poll_browser_sign_in', null);
});
afterEach(async () => {
  await Promise.all(contexts.map((context) => context.close()));
  contexts = [];
  await host.stop();
});

/** The sign-in page on a fake clock that runs only when told to. */
async function openSignIn(options: BrowserContextOptions): Promise<{ page: Page; context: BrowserContext; errors: string[] }> {
  const context = await browser.newContext(options);
  contexts.push(context);
  await context.addInitScript({ path: GLOBALS });
  await context.clock.install();
  const page = await context.newPage();
  const errors = watchErrors(page);
  await page.goto(host.url);
  await page.getByRole('heading', { name: 'Sign in to VuskFolio' }).waitFor();
  await context.clock.pauseAt(Date.now() + 1000);
  await page.evaluate(() => document.fonts.ready);
  return { page, context, errors };
}

const height = (page: Page, selector: string) =>
  page.locator(selector).first().evaluate((el) => Math.round(el.getBoundingClientRect().height));
const heightOf = (page: Page, name: string) =>
  page.getByRole('button', { name, exact: true }).evaluate((el) => Math.round(el.getBoundingClientRect().height));

async function showPanel(page: Page) {
  await page.getByRole('button', { name: 'Continue with Google' }).click();
  await page.getByRole('button', { name: 'Cancel', exact: true }).waitFor();
}

describe('sign-in layout', () => {
  it('at 880 pixels every button takes the touch height, and the column starts at the top', async () => {
    const { page, errors } = await openSignIn(MIN_WINDOW);
    expect([await heightOf(page, 'Sign in'), await heightOf(page, 'Continue with Google')]).toStrictEqual([44, 44]);
    expect([await height(page, '#login-email'), await height(page, '#login-password')]).toStrictEqual([44, 44]);
    const top = await page.locator('.signin__column').evaluate((el) => el.getBoundingClientRect().top);
    expect(top).toBeLessThanOrEqual(24);
    await showPanel(page);
    expect(await heightOf(page, 'Cancel')).toBe(44);
    expect(await heightOf(page, 'Reopen browser')).toBe(44);
    expect(errors).toStrictEqual([]);
  });

  it('at 1000 pixels "Cancel" has the command height and the inputs keep the touch height', async () => {
    const { page } = await openSignIn({ viewport: { width: 1000, height: 800 } });
    expect([await height(page, '#login-email'), await height(page, '#login-password')]).toStrictEqual([44, 44]);
    const column = await page.locator('.signin__column').evaluate((el) => {
      const box = el.getBoundingClientRect();
      return Math.round(box.left + box.width / 2);
    });
    expect(column).toBe(500);
    await showPanel(page);
    expect(await heightOf(page, 'Cancel')).toBe(32);
  });

  it('the code chip puts the code on the clipboard and shows a check mark for 1500 ms', async () => {
    const { page, context } = await openSignIn({ ...WINDOW, permissions: ['clipboard-read', 'clipboard-write'] });
    await showPanel(page);
    const chip = page.getByRole('button', { name: 'Copy approval code QX-7K2' });
    const icon = () => chip.locator('.vusk-icon').getAttribute('data-icon');
    expect(await icon()).toBe('copy');
    await chip.click();
    await expect.poll(icon, { timeout: 10_000 }).toBe('check');
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('QX-7K2');
    await context.clock.runFor(1400);
    expect(await icon()).toBe('check');
    await context.clock.runFor(100);
    await expect.poll(icon, { timeout: 10_000 }).toBe('copy');
  });

  it.each([
    ['wide', WINDOW],
    ['narrowest', MIN_WINDOW],
  ])('the form, the studio choice, the waiting and the approved panel fit the %s window (screenshots)', async (name, size) => {
    const { page, context, errors } = await openSignIn(size);
    const width = size.viewport!.width;
    const shot = async (what: string) => {
      expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(width);
      await page.screenshot({ path: join(SHOTS, `signin-${what}-${name}.png`) });
    };
    mkdirSync(SHOTS, { recursive: true });
    await page.locator('#login-email').fill('anna@berg.example');
    await page.locator('#login-password').fill('secret');
    await shot('form');

    host.fail('sign_in', 'You can no longer publish to that studio.');
    await page.getByRole('button', { name: 'Sign in', exact: true }).click();
    await page.getByRole('alert').waitFor();
    await shot('refused');
    host.answer('sign_in', STUDIOS);
    await page.getByRole('button', { name: 'Sign in', exact: true }).click();
    await page.getByRole('button', { name: 'Studio' }).waitFor();
    await shot('studio');

    await showPanel(page);
    await shot('waiting');

    host.answer('poll_browser_sign_in', account({ workspace: { id: 'b', name: 'Berg Studio' } }));
    await expect
      .poll(
        async () => {
          await context.clock.runFor(500);
          return page.getByRole('heading', { name: 'You are connected' }).count();
        },
        { timeout: 15_000 },
      )
      .toBe(1);
    await shot('approved');
    expect(errors).toStrictEqual([]);
  });
});

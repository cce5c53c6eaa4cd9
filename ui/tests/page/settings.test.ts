// The settings overlay's four sections in the built page, at the window's size and its smallest.

import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser, BrowserContextOptions } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { MIN_WINDOW, WINDOW, launchBrowser, watchErrors } from '../support/browser';
import { FakeHost } from '../support/fakehost';
import { GLOBALS } from '../support/policy';
import { account } from '../support/records';

const SHOTS = new URL('../../test-results/', import.meta.url).pathname;
const SECTIONS: Array<[string, string]> = [
  ['about', 'About and updates'],
  ['connections', 'Connections'],
  ['help', 'Help'],
  ['report', 'Report and feedback'],
];

let browser: Browser;
let host: FakeHost;
beforeAll(async () => {
  browser = await launchBrowser();
  mkdirSync(SHOTS, { recursive: true });
});
afterAll(async () => {
  await browser?.close();
});
afterEach(async () => {
  await host.stop();
});

describe.each([
  ['wide', WINDOW],
  ['narrowest', MIN_WINDOW],
] as Array<[string, BrowserContextOptions]>)('the settings overlay, %s', (name, size) => {
  it('shows each section without overflow (screenshots)', async () => {
    host = await new FakeHost().start();
    host
      .answer('update_status', { state: 'available', version: '0.3.0', notes: 'Faster card offload and a clearer job view.' })
      .answer('get_account', account({ plan: { name: 'Pro', raw: false }, profile: null }))
      .answer('refresh_galleries', account())
      .answer('running_job_ids', [])
      .answer('app_info', { version: '0.2.7', build: '17 · 99783eea', os: 'Linux · x86_64', updatesConfigured: true, autoUpdate: true })
      .answer('people_settings', { detection: true, autoScan: false })
      .answer('cloud_connections', [
        { provider: 'dropbox', name: 'Dropbox', available: true, connected: true, account: 'anna@berg.example', connectedAt: '2026-02-01T10:00:00Z' },
        { provider: 'box', name: 'Box', available: false, connected: false, account: null, connectedAt: null },
        { provider: 'googleDrive', name: 'Google Drive', available: true, connected: false, account: null, connectedAt: null },
      ])
      .answer('report_diagnostics', 'App: VuskVedeve 0.2.7 (build 17 · 99783eea)\nSystem: Linux · x86_64\nVuskFolio plan: Pro');
    const context = await browser.newContext(size);
    await context.addInitScript({ path: GLOBALS });
    const page = await context.newPage();
    const errors = watchErrors(page);
    await page.goto(host.url);
    await page.getByRole('button', { name: /^Settings and help/ }).click();
    const overlay = page.getByRole('region', { name: 'Settings and help' });
    for (const [key, section] of SECTIONS) {
      await overlay.getByRole('group', { name: 'Settings section' }).getByRole('button', { name: section }).click();
      if (key === 'about') await overlay.getByText('Version 0.2.7 · build 17 · 99783eea').waitFor();
      if (key === 'connections') await overlay.getByText(/^anna@berg\.example · since /).waitFor();
      if (key === 'report') {
        await overlay.getByRole('textbox', { name: 'Subject' }).fill('Card stopped at 40%');
        await overlay.getByRole('switch', { name: /^Include app version and system/ }).check();
        await overlay.locator('.report__draft').filter({ hasText: 'System: Linux' }).waitFor();
      }
      await page.evaluate(() => document.fonts.ready);
      expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(size.viewport!.width);
      await page.screenshot({ path: join(SHOTS, `settings-${key}-${name}.png`) });
    }
    expect(errors).toStrictEqual([]);
    await context.close();
  });
});

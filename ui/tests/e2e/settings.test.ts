// The settings overlay against the real back end, signed in to a fake VuskFolio: the help link,
// About with this build's version and platform, the bug report as an e-mail draft to the build's
// support address, and a cloud connect that is cancelled in the browser.

import { arch } from 'node:os';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { NOT_BUILT } from '../../src/backend/api';
import { VEDEVE_SUPPORT_EMAIL } from '../../src/lib/buildSettings';
import { FAKE_SERVICE } from '../support/fakeservice';
import { signedInTests } from '../support/signedintests';
import { hasTestHost } from '../support/testhost';
import { skipUnbuilt } from '../support/waiting';

const ARCH: Record<string, string> = { x64: 'x86_64', arm64: 'aarch64' };

async function openSection(page: Page, section: string) {
  await page.getByRole('button', { name: 'Settings and help' }).click();
  const overlay = page.getByRole('region', { name: 'Settings and help' });
  await overlay.getByRole('group', { name: 'Settings section' }).getByRole('button', { name: section }).click();
  return overlay;
}

describe.skipIf(!hasTestHost || FAKE_SERVICE === undefined)('the settings overlay against the real back end', () => {
  const e2e = signedInTests();

  it('"Reset it in VuskFolio" opens the forgotten-password page', async () => {
    const session = await e2e.signIn();
    const overlay = await openSection(session.page, 'Help');
    await overlay.getByRole('button', { name: 'Reset it in VuskFolio' }).click();
    await expect.poll(async () => (await session.host.opened()).length).toBe(1);
    const [opened] = await session.host.opened();
    expect(opened.action).toBe('url');
    expect(opened.target).toBe(`${session.fake.base.replace(/\/$/, '')}/forgot-password`);
    expect(session.errors).toStrictEqual([]);
  }, 60_000);

  it('About shows this build’s version and platform; without an update configuration nothing updates', async (ctx) => {
    const session = await e2e.signIn();
    const { host, page } = session;
    const overlay = await openSection(page, 'About and updates');
    await skipUnbuilt(ctx, host, 'app_info', async () => {
      await overlay.getByRole('alert').filter({ hasText: NOT_BUILT }).waitFor();
    });
    await overlay.getByText(/^Version 0\.2\.7 · build \d+ · ([0-9a-f]{8}|unknown)$/).waitFor();
    await overlay.getByText(`Linux · ${ARCH[arch()] ?? arch()}`, { exact: true }).waitFor();
    expect(await overlay.getByRole('switch', { name: /^Download updates automatically/ }).isDisabled()).toBe(true);
    const update = overlay.locator('.settings-row').filter({ hasText: 'Software update' });
    await update.getByText('This build doesn’t update itself. Install new versions from VuskFolio.').waitFor();
    expect(await update.getByRole('button').count()).toBe(0);
    expect(await overlay.getByText('VuskFolio plan · Pro', { exact: true }).count()).toBe(1);
    expect(session.errors).toStrictEqual([]);
  }, 60_000);

  it('"Open in email app" hands one mailto: draft to the build’s support address; a draft too long shows the fallback', async (ctx) => {
    const session = await e2e.signIn({
      beforeLoad: (context) => context.grantPermissions(['clipboard-read', 'clipboard-write']),
    });
    const { host, page } = session;
    const overlay = await openSection(page, 'Report and feedback');
    // An unknown kind is refused before anything opens once the command is built.
    await skipUnbuilt(ctx, host, 'send_report', async () => {}, { kind: 'none', subject: 's', body: 'b' });

    const caption = overlay.getByText(/^Goes to VuskFolio support at /);
    expect(await caption.textContent()).toContain(` at ${VEDEVE_SUPPORT_EMAIL}. `);
    await overlay.getByRole('textbox', { name: 'Subject' }).fill('Crash on eject');
    await overlay.getByRole('textbox', { name: 'Message' }).fill('It stopped at 40%.');
    await overlay.getByRole('button', { name: 'Copy draft' }).click();
    await overlay.getByRole('button', { name: 'Copied' }).waitFor();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    expect(copied).toBe(`To: ${VEDEVE_SUPPORT_EMAIL}\nSubject: VuskVedeve Bug report: Crash on eject\n\nIt stopped at 40%.`);

    await overlay.getByRole('button', { name: 'Open in email app' }).click();
    await overlay.getByText('Your email app opened with the draft. Send it from there to finish.').waitFor();
    const opened = await host.opened();
    expect(opened).toHaveLength(1);
    const url = new URL(opened[0].target);
    expect(url.protocol).toBe('mailto:');
    expect(url.pathname).toBe(VEDEVE_SUPPORT_EMAIL);
    expect(url.searchParams.get('subject')).toBe('VuskVedeve Bug report: Crash on eject');
    expect(url.searchParams.get('body')).toBe('It stopped at 40%.');

    // Two-byte letters fill the message to 5,980 bytes; the diagnostics push the body past 6,000.
    await overlay.getByRole('textbox', { name: 'Message' }).fill('é'.repeat(2990));
    await overlay.getByRole('switch', { name: /^Include app version and system/ }).check();
    await overlay.locator('.report__draft').filter({ hasText: 'App: VuskVedeve 0.2.7' }).waitFor();
    await overlay.getByRole('button', { name: 'Open in email app' }).click();
    const alert = overlay.getByRole('alert');
    await alert.waitFor();
    expect(await alert.textContent()).toMatch(
      new RegExp(
        `^The message is too long for an email draft \\(\\d+ of 6000 characters\\)\\. Shorten it or leave out the diagnostics\\. ` +
          `You can copy the draft and email it to ${VEDEVE_SUPPORT_EMAIL.replace(/[.+]/g, '\\$&')} yourself\\.$`,
      ),
    );
    expect(await host.opened()).toHaveLength(1);
    expect(session.errors).toStrictEqual([]);
  }, 60_000);

  it('"Connect" opens the provider’s sign-in page in the browser, and "Cancel" ends it without an error line', async (ctx) => {
    const session = await e2e.signIn();
    const { host, page } = session;
    const overlay = await openSection(page, 'Connections');
    await skipUnbuilt(ctx, host, 'cloud_connections', async () => {
      await overlay.getByRole('alert').filter({ hasText: NOT_BUILT }).waitFor();
    });
    const dropbox = overlay.locator('.settings-row').filter({ hasText: 'Dropbox' });
    await dropbox.getByRole('button', { name: 'Connect' }).click();
    await dropbox.getByText('Waiting for Dropbox in your browser…').waitFor();
    await expect.poll(async () => (await host.opened()).length).toBe(1);
    expect((await host.opened())[0].target).toMatch(/^https?:\/\//);
    await dropbox.getByRole('button', { name: 'Cancel' }).click();
    await dropbox.getByText('Not connected').waitFor();
    expect(await overlay.getByRole('alert').count()).toBe(0);
    expect(session.errors).toStrictEqual([]);
  }, 60_000);
});

import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser } from '../support/browser';
import { FAKE_SERVICE, FakeService, accountRoutes, composeRoutes, json } from '../support/fakeservice';
import type { Route } from '../support/fakeservice';
import { signedIn } from '../support/signedin';
import type { SignedInSession } from '../support/signedin';
import { TestHost, hasTestHost } from '../support/testhost';

const UNBUILT = "This isn't available in this build yet.";
const NO_STUDIO = 'This account has no studio you can publish to. Ask the studio owner for editor access.';
const PASSWORD = 'correct horse battery staple';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

/** What the page keeps: both storages, the page's cookies and the context's, and its address. */
async function keptByThePage(page: Page, context: BrowserContext): Promise<string> {
  const inPage = await page.evaluate(() => {
    const dump = (storage: Storage) => Object.keys(storage).map((key) => `${key}=${storage.getItem(key)}`);
    return JSON.stringify([dump(localStorage), dump(sessionStorage), document.cookie, location.href]);
  });
  return inPage + JSON.stringify(await context.cookies());
}

describe.skipIf(!hasTestHost)('signed out, against the real back end', () => {
  let host: TestHost;
  let context: BrowserContext;
  let page: Page;

  beforeAll(async () => {
    host = await new TestHost().start();
    ({ context, page } = await host.open(browser));
    await page.getByRole('heading', { name: 'Sign in to VuskFolio' }).waitFor();
  });
  afterAll(async () => {
    await context?.close();
    await host?.stop();
  });

  it('shows the sign-in page, and its five commands answer for themselves', async () => {
    const lines = (await page.locator('body').innerText()).split('\n');
    expect(lines.filter((line) => line.trim().endsWith('available in this build yet.'))).toStrictEqual([]);

    // The gallery service's address is a closed local port here.
    const unreachable = { ok: false, error: "We couldn't reach VuskFolio. Check your connection and try again." };
    const answers = [
      await host.call('sign_in', { email: 'anna@berg.example', password: 'x', workspaceId: null }),
      await host.call('start_browser_sign_in'),
      await host.call('poll_browser_sign_in', { deviceCode: 'dev-1' }),
      await host.call('reopen_browser_sign_in', { userCode: 'QX-7K2' }),
      await host.call('reopen_browser_sign_in', { userCode: 'not a code' }),
      await host.call('open_account_page', { page: 'pricing' }),
    ];
    expect(answers).toStrictEqual([
      unreachable,
      unreachable,
      unreachable,
      { ok: true, value: null },
      { ok: false, error: 'Invalid approval code' },
      { ok: false, error: 'Unknown page' },
    ]);
    expect(JSON.stringify(answers)).not.toContain(UNBUILT);
  });

  it('the four page links open their pages in the system browser, and the page stays', async () => {
    const before = (await host.opened()).length;
    for (const name of ['Forgot password?', 'Create an account', 'Privacy', 'Terms']) {
      await page.getByRole('button', { name, exact: true }).click();
    }
    await expect.poll(async () => (await host.opened()).length, { timeout: 10_000 }).toBe(before + 4);
    const targets = (await host.opened()).slice(before).map((entry) => [entry.action, new URL(entry.target).pathname]);
    expect(targets).toStrictEqual([
      ['url', '/forgot-password'],
      ['url', '/signup'],
      ['url', '/privacy.html'],
      ['url', '/terms.html'],
    ]);
    expect(await page.getByRole('heading', { name: 'Sign in to VuskFolio' }).isVisible()).toBe(true);
    expect(await page.getByRole('alert').count()).toBe(0);
  });
});

describe.skipIf(!hasTestHost || !FAKE_SERVICE)('signing in against the gallery-service fake', () => {
  let fake: FakeService;
  let host: TestHost;
  let context: BrowserContext | undefined;

  async function start(routes: Route[], beforeLoad?: (context: BrowserContext) => Promise<void>) {
    fake = await new FakeService(['gallery'], routes).start();
    host = await new TestHost({ VUSK_VEDEVE_SERVER: fake.base }).start();
    const opened = await host.open(browser, undefined, beforeLoad);
    context = opened.context;
    await opened.page.getByRole('heading', { name: 'Sign in to VuskFolio' }).waitFor();
    return opened;
  }

  afterEach(async () => {
    await context?.close();
    context = undefined;
    await host?.stop();
    await fake?.stop();
  });

  it('one studio: the e-mail with blanks around it and the password reach the working window, and the password stays nowhere', async () => {
    const { page, errors } = await start(accountRoutes({ workspace: { id: 'w2', name: 'Studio A' } }));
    await page.locator('#login-email').pressSequentially('  anna@berg.example  ');
    await page.locator('#login-password').pressSequentially(PASSWORD);
    await page.getByRole('button', { name: 'Sign in', exact: true }).click();
    await page.getByText('Studio A · Connected').waitFor();

    const logins = await fake.requests('POST', '/api/auth/login');
    expect(logins.map((login) => JSON.parse(login.body ?? ''))).toStrictEqual([{ email: 'anna@berg.example', password: PASSWORD }]);
    expect(await keptByThePage(page, context!)).not.toContain(PASSWORD);
    expect(errors).toStrictEqual([]);
  });

  it('no studio, then two: the refusal until an edit, a choice that an edit restarts, and the chosen studio', async () => {
    const studios = (list: Array<{ id: string; name: string; role: string }>) =>
      composeRoutes(accountRoutes({ workspace: { id: 'b', name: 'Berg Studio' } }), [
        { method: 'GET', path: '/api/workspaces', json: { workspaces: list.map((w) => ({ ...w, kind: 'studio' })) } },
      ]);
    const { page, errors } = await start(studios([{ id: 'v', name: 'Viewer only', role: 'viewer' }]));
    const email = page.locator('#login-email');
    const password = page.locator('#login-password');
    const studio = page.getByRole('button', { name: 'Studio' });
    const submit = page.locator('form button[type="submit"]');
    await email.fill('anna@berg.example');
    await password.fill(PASSWORD);
    await submit.click();
    await page.getByRole('alert').waitFor();
    expect(await page.getByRole('alert').textContent()).toBe(NO_STUDIO);
    await email.fill('ana@berg.example');
    expect(await page.getByRole('alert').count()).toBe(0);

    await fake.script(
      studios([
        { id: 'a', name: 'Atelier', role: 'owner' },
        { id: 'b', name: 'Berg Studio', role: 'editor' },
      ]),
    );
    await submit.click();
    await studio.waitFor();
    expect([await studio.textContent(), await submit.textContent()]).toStrictEqual(['Atelier', 'Continue']);

    await password.fill(`${PASSWORD}!`);
    expect(await studio.count()).toBe(0);
    expect(await submit.textContent()).toBe('Sign in');
    await submit.click();
    await studio.waitFor();
    // A null studio with two to choose from mints nothing; any id would have.
    expect(await fake.requests('POST', '/api/publish/tokens')).toStrictEqual([]);

    await studio.click();
    await page.getByRole('option', { name: 'Berg Studio' }).click();
    await submit.click();
    await page.getByText('Berg Studio · Connected').waitFor();
    const minted = await fake.requests('POST', '/api/publish/tokens');
    expect(minted.map((request) => JSON.parse(request.body ?? '').workspaceId)).toStrictEqual(['b']);
    expect(await keptByThePage(page, context!)).not.toContain(PASSWORD);
    expect(errors).toStrictEqual([]);
  });

  it('browser sign-in: the approval page with its code, two pending polls, the approval, and the working window', async () => {
    const connect: Route = {
      method: 'POST',
      path: '/api/lightroom/connect',
      replies: [
        json({ deviceCode: 'dev-1', userCode: 'QX-7K2', expiresAt: '2099-01-01T00:00:00Z' }),
        json({}, 202),
        json({}, 202),
        json({ token: 'browser-token' }),
      ],
    };
    const { page, errors } = await start(composeRoutes(accountRoutes(), [connect]), (ctx) => ctx.clock.install());
    await context!.clock.pauseAt(Date.now() + 1000);
    const posts = async () => (await fake.requests('POST', '/api/lightroom/connect')).length;

    await page.getByRole('button', { name: 'Continue with Google' }).click();
    await page.getByRole('button', { name: 'Copy approval code QX-7K2' }).waitFor();
    expect(await host.opened()).toStrictEqual([{ action: 'url', target: `${fake.base}/studio/lightroom/connect?code=QX-7K2` }]);
    expect(await posts()).toBe(1);

    // The page's clock runs forward in small steps until the next poll goes out: a wait starts only
    // once the previous answer has arrived, which the test cannot see from here.
    for (const sent of [2, 3, 4]) {
      await expect
        .poll(
          async () => {
            await context!.clock.runFor(250);
            return posts();
          },
          { timeout: 20_000 },
        )
        .toBe(sent);
    }
    await page.getByRole('heading', { name: 'You are connected' }).waitFor();
    expect(await page.getByRole('status').textContent()).toBe('Approved in your browser · studio Berg Studio');
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Start vedeveing');
    const polls = (await fake.requests('POST', '/api/lightroom/connect')).slice(1).map((r) => JSON.parse(r.body ?? ''));
    expect(polls).toStrictEqual(Array(3).fill({ action: 'poll', deviceCode: 'dev-1' }));

    // Nothing reaches the frame before the button; the approved panel polls no more.
    await context!.clock.runFor(10_000);
    expect(await posts()).toBe(4);
    expect(await page.getByText('Berg Studio · Connected').count()).toBe(0);
    await page.keyboard.press('Enter');
    await page.getByText('Berg Studio · Connected').waitFor();
    expect(errors).toStrictEqual([]);
  });
});

describe.skipIf(!hasTestHost || !FAKE_SERVICE)('the signed-in fixture', () => {
  let session: SignedInSession | undefined;
  afterEach(async () => {
    await session?.stop();
    session = undefined;
  });

  it('starts on the working window with the fake’s galleries, and answers a route of the test beside its own', async () => {
    session = await signedIn(browser, {
      capabilities: ['gallery_share'],
      galleries: [{ id: 'g1', title: 'Smith wedding', photoCount: 12 }],
      routes: [
        {
          method: 'GET',
          path: '/api/publish/galleries/g1/share',
          json: { enabled: true, url: 'https://share.example/g1', passwordProtected: false, studioUrl: 'https://studio.example/g1' },
        },
      ],
    });
    const { page, host, errors } = session;
    expect(await page.getByRole('heading', { name: 'Sign in to VuskFolio' }).count()).toBe(0);
    expect(await page.getByRole('button', { name: 'Sign out of VuskFolio' }).isVisible()).toBe(true);

    const account = await host.call('get_account');
    expect(account.ok && (account.value as { galleries: unknown }).galleries).toStrictEqual([
      { id: 'g1', title: 'Smith wedding', photoCount: 12 },
    ]);
    const share = await host.call('gallery_share', { galleryId: 'g1' });
    expect(share).toMatchObject({ ok: true, value: { status: 'link', url: 'https://share.example/g1' } });

    await session.routes([{ method: 'GET', path: '/api/publish/galleries/g1/share', json: { error: 'not_found' }, status: 404 }]);
    expect(await host.call('gallery_share', { galleryId: 'g1' })).toStrictEqual({
      ok: false,
      error: "This gallery isn't in your VuskFolio studio.",
    });
    expect((await host.call('refresh_galleries')).ok).toBe(true);
    expect(errors).toStrictEqual([]);
  });
});

// The signed-in end-to-end fixture: a page on the working window, signed in to a fake VuskFolio.
//
//   const session = await signedIn(browser, {
//     capabilities: ['gallery_share'],
//     routes: [{ method: 'GET', path: '/api/publish/galleries/g1/share', json: { … } }],
//   });
//   // session.page shows the working window; session.fake is the gallery service, session.host the
//   // test host (its opener log, its bridge); session.account is the account "sign_in" answered.
//   await session.stop();
//
// It starts the gallery-service fake ($BUILD_DIR/tests/fake-service with the "gallery" module) with
// the routes a signed-in account needs (`accountRoutes`: login, one studio, publish token,
// connection, galleries and profile, shaped by the options) plus the test's own routes, which win
// over the fixture's for the same method and path. It starts the test host with VUSK_VEDEVE_SERVER
// pointed at the fake (every other remote address closed), signs in through "sign_in" on the bridge
// (the token goes to the keyring of the tier's own session), clears the fake's log, and opens the
// page, which comes up on the working window. A script replaces every route of the fake, so
// `session.routes(…)` sets the test's routes again on top of the fixture's. Checks of commands that
// are not built yet go through `skipUnbuilt` (./waiting.ts) with `session.host`.

import type { Browser, BrowserContext, BrowserContextOptions, Page } from 'playwright-core';
import type { Account } from '../../src/backend/types';
import { WINDOW } from './browser';
import { ACCOUNT_EMAIL, FakeService, accountRoutes, composeRoutes } from './fakeservice';
import type { AccountShape, Route } from './fakeservice';
import { TestHost } from './testhost';

export interface SignedInOptions extends AccountShape {
  /** The test's own routes, on top of the fixture's. */
  routes?: Route[];
  /** More remote addresses for the test host, by variable (the gallery service's is the fake's). */
  remotes?: Record<string, string>;
  window?: BrowserContextOptions;
  /** Runs on the browser context before the page loads (a fake clock, permissions). */
  beforeLoad?: (context: BrowserContext) => Promise<void>;
  /** Writes into the host's folders before the back end starts (the culled-job fixture). */
  beforeStart?: (host: TestHost) => void;
}

export interface SignedInSession {
  fake: FakeService;
  host: TestHost;
  context: BrowserContext;
  page: Page;
  /** What the page reported as errors. */
  errors: string[];
  account: Account;
  /** Replaces the test's routes, keeping the fixture's. */
  routes: (routes: Route[]) => Promise<void>;
  stop: () => Promise<void>;
}

export async function signedIn(browser: Browser, options: SignedInOptions = {}): Promise<SignedInSession> {
  const base = accountRoutes(options);
  const fake = await new FakeService(['gallery'], composeRoutes(base, options.routes ?? [])).start();
  let host: TestHost | null = null;
  try {
    host = await new TestHost({ ...options.remotes, VUSK_VEDEVE_SERVER: fake.base }, options.beforeStart).start();
    const answer = await host.call('sign_in', { email: ACCOUNT_EMAIL, password: 'fixture password', workspaceId: null });
    if (!answer.ok) throw new Error(`the fixture's sign-in failed: ${answer.error}`);
    const account = (answer.value as { account: Account }).account;
    await fake.clearLog();
    const { context, page, errors } = await host.open(browser, options.window ?? WINDOW, options.beforeLoad);
    await page.getByText(`${account.workspace.name} · Connected`).waitFor();
    const signedHost = host;
    return {
      fake,
      host,
      context,
      page,
      errors,
      account,
      routes: (routes) => fake.script(composeRoutes(base, routes)),
      stop: async () => {
        await context.close();
        await signedHost.stop();
        await fake.stop();
      },
    };
  } catch (err) {
    await host?.stop();
    await fake.stop();
    throw err;
  }
}

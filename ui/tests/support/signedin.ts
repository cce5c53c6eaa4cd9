// The signed-in end-to-end fixture: a page on the working window, signed in to a fake VuskFolio.
//
//   const session = await signedIn(browser, {
//     capabilities: ['gallery_share'],
//     routes: [{ method: 'GET', path: '/api/publish/galleries/g1/share', default: json({ … }) }],
//   });
//   // session.page shows the working window; session.fake is the gallery service, session.host the
//   // test host (its opener log, its bridge); session.account is the account "sign_in" answered.
//   await session.stop();
//
// It starts the gallery-service fake ($BUILD_DIR/tests/fake-service with the "gallery" module) with
// the routes a signed-in account needs (login, one studio, publish token, connection, galleries and
// profile, shaped by the options) plus the test's own routes, which win over the fixture's for the
// same method and path. It starts the test host with VUSK_VEDEVE_SERVER pointed at the fake, signs in
// through "sign_in" on the bridge (the token goes to the keyring of the session the tests run in),
// clears the fake's log, and opens the page, which comes up on the working window. A script replaces
// every route of the fake, so `session.routes(…)` sets the test's routes again on top of the fixture's.

import type { Browser, BrowserContext, BrowserContextOptions, Page } from 'playwright-core';
import type { Account, GalleryRef } from '../../src/backend/types';
import { WINDOW } from './browser';
import { FakeService, json } from './fakeservice';
import type { FakeRoute } from './fakeservice';
import { TestHost } from './testhost';

export interface SignedInOptions {
  /** The studio the account publishes to. */
  workspace?: { id: string; name: string };
  /** The profile's capabilities, as the service lists them. */
  capabilities?: string[];
  /** Whether the service lists the galleries itself (true), or only the connection's (false). */
  manage?: boolean;
  galleries?: GalleryRef[];
  plan?: { id: string; name: string; raw: boolean; video: boolean } | null;
  storage?: { usedBytes: number; totalBytes: number } | null;
  /** The test's own routes, on top of the fixture's. */
  routes?: FakeRoute[];
  /** More environment for the test host. */
  env?: Record<string, string>;
  window?: BrowserContextOptions;
  /** Runs on the browser context before the page loads (a fake clock, permissions). */
  beforeLoad?: (context: BrowserContext) => Promise<void>;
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
  routes: (routes: FakeRoute[]) => Promise<void>;
  stop: () => Promise<void>;
}

export const FIXTURE_EMAIL = 'anna@berg.example';
export const FIXTURE_PASSWORD = 'fixture password';

/** The routes of a signed-in account on the gallery service. */
export function accountRoutes(options: SignedInOptions = {}): FakeRoute[] {
  const workspace = options.workspace ?? { id: 'w1', name: 'Berg Studio' };
  const galleries = options.galleries ?? [{ id: 'g1', title: 'Smith wedding', photoCount: 12 }];
  const plan = options.plan === undefined ? { id: 'pro', name: 'Pro', raw: true, video: true } : options.plan;
  const me: Record<string, unknown> = {
    user: { name: 'Anna Berg', email: FIXTURE_EMAIL, hasAvatar: false },
    capabilities: options.capabilities ?? [],
    plan,
  };
  if (options.storage) me.storage = options.storage;
  return [
    { method: 'POST', path: '/api/auth/login', default: json({ user: { name: 'Anna Berg', email: FIXTURE_EMAIL } }) },
    { method: 'GET', path: '/api/workspaces', default: json({ workspaces: [{ ...workspace, kind: 'studio', role: 'owner' }] }) },
    { method: 'POST', path: '/api/publish/tokens', default: json({ token: 'fixture-token' }) },
    { method: 'POST', path: '/api/auth/logout', default: { status: 204 } },
    { method: 'GET', path: '/api/lightroom/connect', default: json({ workspace, galleries }) },
    {
      method: 'GET',
      path: '/api/publish/galleries',
      default: options.manage === false ? json({ error: 'not_found' }, 404) : json({ galleries }),
    },
    { method: 'GET', path: '/api/publish/me', default: json(me) },
  ];
}

/** The fixture's routes with the test's own in place of any for the same method and path. */
export function composeRoutes(base: FakeRoute[], own: FakeRoute[]): FakeRoute[] {
  const key = (route: FakeRoute) => `${route.method} ${route.path}`;
  const replaced = new Set(own.map(key));
  return [...base.filter((route) => !replaced.has(key(route))), ...own];
}

export async function signedIn(browser: Browser, options: SignedInOptions = {}): Promise<SignedInSession> {
  const base = accountRoutes(options);
  const fake = await new FakeService().start({ modules: ['gallery'], routes: composeRoutes(base, options.routes ?? []) });
  let host: TestHost | null = null;
  try {
    host = await new TestHost({ ...options.env, VUSK_VEDEVE_SERVER: fake.url }).start();
    const answer = await host.invoke('sign_in', { email: FIXTURE_EMAIL, password: FIXTURE_PASSWORD, workspaceId: null });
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
      routes: (routes) => fake.script({ modules: ['gallery'], routes: composeRoutes(base, routes) }),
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

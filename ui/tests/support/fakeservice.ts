// The framework's scripted fakes ($BUILD_DIR/tests/fake-service) as a process of the end-to-end
// tier: it serves on 127.0.0.1 from a script of routes and replies, and stops with the check. A new
// script replaces every route (POST /__fake/script); the requests it received are read from
// GET /__fake/log.

import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { GalleryRef } from '../../src/backend/types';
import { LineChild } from './child';

const BUILD_DIR = process.env.BUILD_DIR ?? new URL('../../../build', import.meta.url).pathname;
export const FAKE_SERVICE = [join(BUILD_DIR, 'tests', 'fake-service'), join(BUILD_DIR, 'bin', 'fake-service')].find((p) =>
  existsSync(p),
);

/** One reply as the framework reads it; `body` is sent as it is. */
export interface FakeReply {
  status?: number;
  headers?: Record<string, string>;
  body?: string;
  delay_ms?: number;
  /** Sends this many bytes of the answer, then stalls (for good with `stall_forever`). */
  stall_after?: number;
  stall_forever?: boolean;
}

/**
 * A route: either one JSON answer (`json`, with `status`), or the framework's own script of
 * `replies` (used once each, in order) and a `default` reply.
 */
export type Route = { method: string; path: string } & (
  | { json: unknown; status?: number }
  | { replies?: FakeReply[]; default?: FakeReply }
);

/** One request as the fake logged it. */
export interface FakeRequest {
  method: string;
  target: string;
  headers: Array<[string, string]>;
  body?: string;
  status: number;
  done: boolean;
}

/** A JSON reply: the value written out as the body, with the JSON content type. */
export function json(value: unknown, status = 200): FakeReply {
  return { status, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(value) };
}

/**
 * A request to the fake's own control routes (script, log), all of which may be repeated. Node's
 * fetch keeps connections alive between calls; on a loaded machine the fake can close an idle one
 * just as the next call goes out on it ("other side closed"), so a call that died on its socket
 * before any answer is made once more on a fresh connection.
 */
async function control(url: string, init: RequestInit = {}): Promise<Response> {
  try {
    return await fetch(url, init);
  } catch (error) {
    if (!(error instanceof TypeError)) throw error;
    return fetch(url, { ...init, headers: { ...(init.headers ?? {}), Connection: 'close' } });
  }
}

function scripted(route: Route) {
  if (!('json' in route)) return route;
  return { method: route.method, path: route.path, default: json(route.json, route.status ?? 200) };
}

export class FakeService {
  base = '';
  private child: LineChild | null = null;
  private readonly dir = mkdtempSync(join(tmpdir(), 'vusk-ui-fake-'));

  /**
   * `tls`: serve https with a certificate of the run's own CA, whose file is then `caFile` (for the
   * test host's VUSK_VEDEVE_TEST_CA_FILE).
   */
  constructor(
    private readonly modules: string[],
    private readonly routes: Route[],
    private readonly options: { tls?: boolean } = {},
  ) {}

  /** The CA file that a `tls` fake's certificate is signed with. */
  get caFile(): string {
    return join(this.dir, 'ca.pem');
  }

  async start(): Promise<this> {
    if (!FAKE_SERVICE) throw new Error(`no fake-service program in ${BUILD_DIR}`);
    const script = join(this.dir, 'script.json');
    const tls = this.options.tls ? { tls: { ca_file: this.caFile } } : {};
    writeFileSync(script, JSON.stringify({ modules: this.modules, routes: this.routes.map(scripted), ...tls }));
    const { child, first } = await LineChild.start('fake-service', FAKE_SERVICE, ['--script', script]);
    this.child = child;
    this.base = first;
    return this;
  }

  async stop(): Promise<void> {
    await this.child?.stop();
    rmSync(this.dir, { recursive: true, force: true });
  }

  /** Replaces every route (the modules stay the ones the fake started with). */
  async script(routes: Route[]): Promise<void> {
    const body = JSON.stringify({ modules: this.modules, routes: routes.map(scripted) });
    const answer = await control(`${this.base}/__fake/script`, { method: 'POST', body });
    if (!answer.ok) throw new Error(`fake-service refused the script: ${await answer.text()}`);
  }

  /** Every request received so far, oldest first. */
  async log(): Promise<FakeRequest[]> {
    return (await (await control(`${this.base}/__fake/log`)).json()) as FakeRequest[];
  }

  /** The logged requests to one route (the target's path, without its query). */
  async requests(method: string, path: string): Promise<FakeRequest[]> {
    return (await this.log()).filter((r) => r.method === method && r.target.split('?')[0] === path);
  }

  async clearLog(): Promise<void> {
    await control(`${this.base}/__fake/log`, { method: 'DELETE' });
  }
}

export const ACCOUNT_EMAIL = 'ana@example.com';
export const ACCOUNT_TOKEN = 'tok-e2e';

/** What shapes the account that the gallery service signs in. */
export interface AccountShape {
  /** The one studio the account publishes to. */
  workspace?: { id: string; name: string };
  /** The profile's capabilities, as the service lists them. */
  capabilities?: string[];
  /** Whether the service lists the galleries itself (true), or only the connection's (false). */
  manage?: boolean;
  galleries?: GalleryRef[];
  plan?: { id: string; name: string; raw: boolean; video: boolean } | null;
  storage?: { usedBytes: number; totalBytes: number } | null;
}

/**
 * The gallery service's routes for a signed-in account: an e-mail login into one studio, its
 * publish token, the connection, the galleries and the profile.
 */
export function accountRoutes(shape: AccountShape = {}): Route[] {
  const workspace = shape.workspace ?? { id: 'w1', name: 'Berg Studio' };
  const galleries = shape.galleries ?? [{ id: 'g1', title: 'Wedding', photoCount: 12 }];
  const me: Record<string, unknown> = {
    user: { name: 'Ana Berg', email: ACCOUNT_EMAIL, hasAvatar: false },
    capabilities: shape.capabilities ?? [],
    plan: shape.plan === undefined ? { id: 'pro', name: 'Pro', raw: true, video: true } : shape.plan,
  };
  if (shape.storage) me.storage = shape.storage;
  return [
    { method: 'POST', path: '/api/auth/login', json: { user: { name: 'Ana Berg', email: ACCOUNT_EMAIL } } },
    { method: 'GET', path: '/api/workspaces', json: { workspaces: [{ ...workspace, kind: 'studio', role: 'owner' }] } },
    { method: 'POST', path: '/api/publish/tokens', json: { token: ACCOUNT_TOKEN } },
    { method: 'POST', path: '/api/auth/logout', default: { status: 204 } },
    { method: 'GET', path: '/api/lightroom/connect', json: { workspace, galleries } },
    shape.manage === false
      ? { method: 'GET', path: '/api/publish/galleries', json: { error: 'not_found' }, status: 404 }
      : { method: 'GET', path: '/api/publish/galleries', json: { galleries } },
    { method: 'GET', path: '/api/publish/me', json: me },
  ];
}

/** `base` with `own` in place of any route of the same method and path. */
export function composeRoutes(base: Route[], own: Route[]): Route[] {
  const key = (route: Route) => `${route.method} ${route.path}`;
  const replaced = new Set(own.map(key));
  return [...base.filter((route) => !replaced.has(key(route))), ...own];
}

/** The gallery service answering an e-mail sign-in of one user with one workspace and gallery. */
export function signedInGallery(): FakeService {
  return new FakeService(['gallery'], accountRoutes());
}

// The framework's scripted fakes ($BUILD_DIR/tests/fake-service) as a process of the end-to-end
// tier: it serves on 127.0.0.1 from a script of routes and replies, and stops with the check.

import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { LineChild } from './child';

const BUILD_DIR = process.env.BUILD_DIR ?? new URL('../../../build', import.meta.url).pathname;
export const FAKE_SERVICE = [join(BUILD_DIR, 'tests', 'fake-service'), join(BUILD_DIR, 'bin', 'fake-service')].find((p) =>
  existsSync(p),
);

export interface Route {
  method: string;
  path: string;
  /** The reply once the queued ones are used: status and JSON body. */
  json: unknown;
  status?: number;
}

export class FakeService {
  base = '';
  private child: LineChild | null = null;
  private readonly dir = mkdtempSync(join(tmpdir(), 'vusk-ui-fake-'));

  constructor(
    private readonly modules: string[],
    private readonly routes: Route[],
  ) {}

  async start(): Promise<this> {
    if (!FAKE_SERVICE) throw new Error(`no fake-service program in ${BUILD_DIR}`);
    const script = join(this.dir, 'script.json');
    const routes = this.routes.map((r) => ({
      method: r.method,
      path: r.path,
      default: { status: r.status ?? 200, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(r.json) },
    }));
    writeFileSync(script, JSON.stringify({ modules: this.modules, routes }));
    const { child, first } = await LineChild.start('fake-service', FAKE_SERVICE, ['--script', script]);
    this.child = child;
    this.base = first;
    return this;
  }

  async stop(): Promise<void> {
    await this.child?.stop();
    rmSync(this.dir, { recursive: true, force: true });
  }
}

/** The gallery service answering an e-mail sign-in of one user with one workspace and gallery. */
export function signedInGallery(): FakeService {
  const plan = { id: 'pro', name: 'Pro', raw: true, video: true };
  return new FakeService(
    ['gallery'],
    [
      { method: 'POST', path: '/api/auth/login', json: { user: { name: 'Ana Berg', email: 'ana@example.com' } } },
      { method: 'GET', path: '/api/workspaces', json: { workspaces: [{ id: 'w1', name: 'Berg Studio', kind: 'studio', role: 'owner' }] } },
      { method: 'POST', path: '/api/publish/tokens', json: { token: 'tok-e2e' } },
      { method: 'GET', path: '/api/lightroom/connect', json: { workspace: { id: 'w1', name: 'Berg Studio' }, galleries: [] } },
      { method: 'GET', path: '/api/publish/galleries', json: { galleries: [{ id: 'g1', title: 'Wedding', photoCount: 12 }] } },
      {
        method: 'GET',
        path: '/api/publish/me',
        json: { user: { name: 'Ana Berg', email: 'ana@example.com', hasAvatar: false }, capabilities: [], plan },
      },
    ],
  );
}

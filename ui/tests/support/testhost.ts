// Starts the real back end behind its loopback test host, in fresh data and cache folders, and
// opens the built page against it the way the window would: session cookie first, then the
// page-globals script the host serves, injected before any page script. Every remote service
// address points at a closed local port unless a test gives one.

import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, BrowserContext, BrowserContextOptions, Page } from 'playwright-core';
import { WINDOW, watchErrors } from './browser';
import { LineChild } from './child';

export const TESTHOST = join(process.env.BUILD_DIR ?? new URL('../../../build', import.meta.url).pathname, 'vusk-vedeve-testhost');
export const hasTestHost = existsSync(TESTHOST);

const SEALED_RUN = new URL('../../../tests/support/sealed-run', import.meta.url).pathname;
const CLOSED_PORT = 'http://127.0.0.1:9';

/** Every remote address variable of the back end, on the closed port (the same list the C++ tiers seal). */
export function sealedRemotes(): Record<string, string> {
  const names = execFileSync(SEALED_RUN, ['--list-remotes'], { encoding: 'utf8' }).split('\n').filter(Boolean);
  return Object.fromEntries(names.map((name) => [name, CLOSED_PORT]));
}

/** One command call's answer through the host, the way the page's bridge gets it. */
export type Answer = { ok: true; value: unknown } | { ok: false; error: string };

export class TestHost {
  url = '';
  token = '';
  private child: LineChild | null = null;
  private readonly home = mkdtempSync(join(tmpdir(), 'vusk-ui-e2e-'));

  /**
   * `remotes`: addresses of fakes this test serves, by variable; every other one is closed.
   * `beforeStart`: writes what must be in the host's folders before the back end opens them (a
   * job store with a culled job).
   */
  constructor(
    private readonly remotes: Record<string, string> = {},
    private readonly beforeStart?: (host: TestHost) => void,
  ) {}

  async start(): Promise<this> {
    this.beforeStart?.(this);
    const env = {
      ...process.env,
      HOME: join(this.home, 'home'),
      XDG_DATA_HOME: join(this.home, 'data'),
      XDG_CACHE_HOME: join(this.home, 'cache'),
      ...sealedRemotes(),
      ...this.remotes,
    };
    const { child, first } = await LineChild.start('the test host', TESTHOST, [], { env });
    this.child = child;
    const match = /^VUSK_TESTHOST (http:\/\/127\.0\.0\.1:\d+\/) (\S+)$/.exec(first);
    if (!match) throw new Error(`unexpected first line from the test host: ${first}`);
    [, this.url, this.token] = match;
    return this;
  }

  /** The back end's application data folder (its job store "vedeve.db" lies there). */
  get dataFolder(): string {
    return join(this.home, 'data', 'com.vuskfolio.vedeve');
  }

  /** The back end's cache folder (its previews lie in "previews"). */
  get cacheFolder(): string {
    return join(this.home, 'cache', 'com.vuskfolio.vedeve');
  }

  /** A folder of this host's own, removed with it (a working drive of a fixture). */
  folder(name: string): string {
    return join(this.home, name);
  }

  async stop(): Promise<void> {
    await this.child?.stop();
    rmSync(this.home, { recursive: true, force: true });
  }

  /** A test route or asset of the host, with the token. */
  async request(path: string, init: RequestInit = {}): Promise<Response> {
    return fetch(new URL(path, this.url), {
      ...init,
      headers: { 'X-Vusk-Token': this.token, 'Content-Type': 'application/json', ...(init.headers ?? {}) },
    });
  }

  /** Calls a command the way the page does, for a check's own setup or question. */
  async call(cmd: string, args: Record<string, unknown> = {}): Promise<Answer> {
    const response = await this.request('/__ipc/invoke', { method: 'POST', body: JSON.stringify({ cmd, args }) });
    if (!response.ok) throw new Error(`${cmd}: the host answered HTTP ${response.status}`);
    return (await response.json()) as Answer;
  }

  /** The opener's log: every address or path handed to the system browser or file manager. */
  async opened(): Promise<Array<{ action: string; target: string }>> {
    return (await (await this.request('/__test/opened')).json()) as Array<{ action: string; target: string }>;
  }

  /**
   * Opens the page in a new context. `beforeLoad` runs on the context before the page loads, for
   * what must be in place from the first script on (a fake clock, granted permissions).
   */
  async open(
    browser: Browser,
    options: BrowserContextOptions = WINDOW,
    beforeLoad?: (context: BrowserContext) => Promise<void>,
  ): Promise<{ context: BrowserContext; page: Page; errors: string[] }> {
    const globals = await (await this.request('/__globals.js')).text();
    const context = await browser.newContext(options);
    await context.addInitScript({ content: globals });
    await beforeLoad?.(context);
    const page = await context.newPage();
    const errors = watchErrors(page);
    // The session answer (204, cookie only) goes through the context, which keeps its cookie.
    const session = await context.request.get(`${this.url}__session?token=${encodeURIComponent(this.token)}`);
    if (session.status() !== 204) throw new Error(`session refused: HTTP ${session.status()}`);
    await page.goto(this.url);
    return { context, page, errors };
  }
}

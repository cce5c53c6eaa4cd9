// Starts the real back end behind its loopback test host, in fresh data and cache folders, and
// opens the built page against it the way the window would: session cookie first, then the
// page-globals script the host serves, injected before any page script.

import type { ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, BrowserContext, BrowserContextOptions, Page } from 'playwright-core';
import { WINDOW, watchErrors } from './browser';
import { startChild, stopChild } from './child';

export const BUILD_DIR = process.env.BUILD_DIR ?? new URL('../../../build', import.meta.url).pathname;
export const TESTHOST = join(BUILD_DIR, 'vusk-vedeve-testhost');
export const hasTestHost = existsSync(TESTHOST);

/** A command's answer through the host's bridge, as the page-globals script receives it. */
export type Invoked = { ok: true; value: unknown } | { ok: false; error: string };

export class TestHost {
  url = '';
  token = '';
  private child: ChildProcess | null = null;
  private readonly home = mkdtempSync(join(tmpdir(), 'vusk-ui-e2e-'));

  /**
   * `env` is added to the host's environment, for example the gallery service's address
   * (VUSK_VEDEVE_SERVER) of a fake; every remote address it leaves unset is a closed local port.
   */
  constructor(private readonly env: Record<string, string> = {}) {}

  async start(): Promise<this> {
    const env = {
      ...process.env,
      HOME: join(this.home, 'home'),
      XDG_DATA_HOME: join(this.home, 'data'),
      XDG_CACHE_HOME: join(this.home, 'cache'),
      VUSK_VEDEVE_SERVER: 'http://127.0.0.1:9',
      ...this.env,
    };
    const started = await startChild(TESTHOST, [], env);
    this.child = started.child;
    const first = started.firstLine;
    const match = /^VUSK_TESTHOST (http:\/\/127\.0\.0\.1:\d+\/) (\S+)$/.exec(first);
    if (!match) throw new Error(`unexpected first line from the test host: ${first}`);
    [, this.url, this.token] = match;
    return this;
  }

  async stop(): Promise<void> {
    await stopChild(this.child);
    rmSync(this.home, { recursive: true, force: true });
  }

  /** A test route or asset of the host, with the token. */
  async request(path: string, init: RequestInit = {}): Promise<Response> {
    return fetch(new URL(path, this.url), {
      ...init,
      headers: { 'X-Vusk-Token': this.token, 'Content-Type': 'application/json', ...(init.headers ?? {}) },
    });
  }

  /** Calls a command through the bridge, as the page would. */
  async invoke(cmd: string, args: Record<string, unknown> = {}): Promise<Invoked> {
    const answer = await this.request('/__ipc/invoke', { method: 'POST', body: JSON.stringify({ cmd, args }) });
    if (!answer.ok) throw new Error(`invoke ${cmd}: HTTP ${answer.status}`);
    return (await answer.json()) as Invoked;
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

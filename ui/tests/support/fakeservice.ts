// Runs the scripted fake service ($BUILD_DIR/tests/fake-service) as a child process for end-to-end
// tests: it binds 127.0.0.1, prints its base address, and serves the routes of its script. A new
// script replaces every route (POST /__fake/script); the log of requests it received is read from
// GET /__fake/log. Routes are given as {method, path, replies, default}, where a reply is
// {status, body, headers, delay_ms, …} and a body is JSON text (see `json`).

import type { ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startChild, stopChild } from './child';
import { BUILD_DIR } from './testhost';

export const FAKE_SERVICE = join(BUILD_DIR, 'tests', 'fake-service');
export const hasFakeService = existsSync(FAKE_SERVICE);

export interface FakeReply {
  status?: number;
  headers?: Record<string, string>;
  body?: string;
  delay_ms?: number;
}

export interface FakeRoute {
  method: string;
  path: string;
  /** Used once each, in order, before the default. */
  replies?: FakeReply[];
  default?: FakeReply;
}

export interface FakeScript {
  modules?: string[];
  routes: FakeRoute[];
}

/** One request as the fake logged it. */
export interface FakeRequest {
  method: string;
  target: string;
  headers: Array<[string, string]>;
  body?: string;
  status: number;
  done: boolean;
}

/** A JSON reply: the value is written out as the body, with the JSON content type. */
export function json(value: unknown, status = 200): FakeReply {
  return { status, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(value) };
}

export class FakeService {
  url = '';
  private child: ChildProcess | null = null;
  private readonly dir = mkdtempSync(join(tmpdir(), 'vusk-fake-'));

  /** Starts the fake with a first script; its base address ("http://127.0.0.1:PORT") is `url`. */
  async start(script: FakeScript): Promise<this> {
    const file = join(this.dir, 'script.json');
    writeFileSync(file, JSON.stringify(script));
    const started = await startChild(FAKE_SERVICE, ['--script', file]);
    this.child = started.child;
    const first = started.firstLine;
    if (!/^http:\/\/127\.0\.0\.1:\d+$/.test(first)) throw new Error(`unexpected first line from fake-service: ${first}`);
    this.url = first;
    return this;
  }

  async stop(): Promise<void> {
    await stopChild(this.child);
    rmSync(this.dir, { recursive: true, force: true });
  }

  /** Replaces every route with the script's. */
  async script(script: FakeScript): Promise<void> {
    const answer = await fetch(`${this.url}/__fake/script`, { method: 'POST', body: JSON.stringify(script) });
    if (!answer.ok) throw new Error(`fake-service refused the script: ${await answer.text()}`);
  }

  /** Every request received so far, oldest first. */
  async log(): Promise<FakeRequest[]> {
    return (await (await fetch(`${this.url}/__fake/log`)).json()) as FakeRequest[];
  }

  /** The logged requests to one route (the target's path, without its query). */
  async requests(method: string, path: string): Promise<FakeRequest[]> {
    return (await this.log()).filter((r) => r.method === method && r.target.split('?')[0] === path);
  }

  async clearLog(): Promise<void> {
    await fetch(`${this.url}/__fake/log`, { method: 'DELETE' });
  }
}

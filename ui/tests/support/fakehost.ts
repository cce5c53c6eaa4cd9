// A scripted loopback host for page tests: it serves the built interface under the window's
// policy and speaks the test host's bridge protocol (POST /__ipc/invoke, server-sent events on
// /__ipc/events), so the real page-globals script runs its loopback transport against it.

import { readFileSync, realpathSync } from 'node:fs';
import { createServer } from 'node:http';
import type { IncomingMessage, Server, ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, normalize, sep } from 'node:path';
import { DIST, securityPolicy } from './policy';

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.svg': 'image/svg+xml',
};

type Answer = (args: Record<string, unknown>) => unknown;

export class FakeHost {
  readonly calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  private readonly answers = new Map<string, Answer>();
  private readonly streams = new Set<ServerResponse>();
  /** Local files the page may load through the local-file address, as the window's scope allows. */
  readonly assets = new Set<string>();
  /** Folders whose files the page may load the same way (generated previews), as the cache folder is. */
  readonly assetRoots = new Set<string>();
  private server: Server | null = null;
  private readonly policy = securityPolicy();
  url = '';

  answer(cmd: string, value: unknown): this {
    this.answers.set(cmd, typeof value === 'function' ? (value as Answer) : () => value);
    return this;
  }

  fail(cmd: string, error: string): this {
    this.answers.set(cmd, () => {
      throw new Error(error);
    });
    return this;
  }

  emit(event: string, payload: unknown): void {
    for (const stream of this.streams) stream.write(`event: ${event}\ndata: ${JSON.stringify(payload)}\n\n`);
  }

  get listeners(): number {
    return this.streams.size;
  }

  async start(): Promise<this> {
    this.server = createServer((req, res) => this.route(req, res));
    await new Promise<void>((resolve) => this.server!.listen(0, '127.0.0.1', resolve));
    this.url = `http://127.0.0.1:${(this.server.address() as AddressInfo).port}/`;
    return this;
  }

  async stop(): Promise<void> {
    for (const stream of this.streams) stream.end();
    this.server?.closeAllConnections();
    await new Promise<void>((resolve) => this.server?.close(() => resolve()));
  }

  private route(req: IncomingMessage, res: ServerResponse): void {
    const path = new URL(req.url ?? '/', 'http://127.0.0.1').pathname;
    if (req.method === 'POST' && path === '/__ipc/invoke') return this.invoke(req, res);
    if (path === '/__ipc/events') {
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
      res.write(': ready\n\n');
      this.streams.add(res);
      req.on('close', () => this.streams.delete(res));
      return;
    }
    if (path.startsWith('/__asset/')) return this.asset(decodeURIComponent(path.slice('/__asset'.length)), res);
    const file = normalize(path === '/' ? '/index.html' : path);
    try {
      const body = readFileSync(join(DIST, file));
      const headers: Record<string, string> = { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' };
      if (file === '/index.html') headers['Content-Security-Policy'] = this.policy;
      res.writeHead(200, headers).end(body);
    } catch {
      res.writeHead(404).end();
    }
  }

  private asset(file: string, res: ServerResponse): void {
    const path = this.assets.has(file) ? file : this.belowAssetRoot(file);
    if (path === null) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[extname(path).toLowerCase()] ?? 'application/octet-stream' }).end(readFileSync(path));
  }

  // The file's real path when it lies, component by component, below one of the asset roots: a
  // "..", a link out of the folder or a mere name prefix ("/tmp/previews-other") is refused.
  private belowAssetRoot(file: string): string | null {
    let real: string;
    try {
      real = realpathSync(file);
    } catch {
      return null;
    }
    for (const root of this.assetRoots) {
      let base: string;
      try {
        base = realpathSync(root);
      } catch {
        continue;
      }
      if (real.startsWith(base.endsWith(sep) ? base : base + sep)) return real;
    }
    return null;
  }

  private invoke(req: IncomingMessage, res: ServerResponse): void {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', async () => {
      const { cmd, args } = JSON.parse(body) as { cmd: string; args: Record<string, unknown> };
      this.calls.push({ cmd, args });
      const answer = this.answers.get(cmd);
      let reply: unknown;
      try {
        if (!answer) throw new Error(`command ${cmd} not found`);
        reply = { ok: true, value: (await answer(args)) ?? null };
      } catch (err) {
        reply = { ok: false, error: err instanceof Error ? err.message : String(err) };
      }
      res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(reply));
    });
  }
}

import { createHash } from 'node:crypto';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';

export const DIST = new URL('../../dist/', import.meta.url).pathname;
export const GLOBALS = new URL('../../dist-globals/globals.js', import.meta.url).pathname;

/** The window's security policy for the built assets: 'self' plus one hash per script asset. */
export function securityPolicy(): string {
  const hashes = readdirSync(join(DIST, 'assets'))
    .filter((name) => name.endsWith('.js'))
    .map((name) => `'sha256-${createHash('sha256').update(readFileSync(join(DIST, 'assets', name))).digest('base64')}'`);
  return [
    "default-src 'self'",
    "img-src 'self' asset: http://asset.localhost data:",
    "style-src 'self' 'unsafe-inline'",
    `script-src 'self' ${hashes.join(' ')}`,
  ].join('; ');
}

import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

// A custom property that is used but defined nowhere silently falls back to the inherited value
// (a heading drawn in the body's weight): every `var(--name)` of the stylesheets names a property
// that a stylesheet defines or a component sets on an element's style.
function files(dir: string, extensions: string[]): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return files(path, extensions);
    return extensions.some((extension) => entry.name.endsWith(extension)) && !entry.name.includes('.test.') ? [path] : [];
  });
}

describe('the stylesheets', () => {
  it('use only custom properties that they define', () => {
    const root = join(__dirname, '..');
    const sources = files(root, ['.css']).map((path) => ({ path, text: readFileSync(path, 'utf8') }));
    const components = files(root, ['.ts', '.tsx']).map((path) => readFileSync(path, 'utf8'));
    const defined = new Set([
      ...sources.flatMap(({ text }) => [...text.matchAll(/(--[\w-]+)\s*:/g)].map((m) => m[1])),
      ...components.flatMap((text) => [...text.matchAll(/['"`](--[\w-]+)['"`]/g)].map((m) => m[1])),
    ]);
    const undefinedUses = sources.flatMap(({ path, text }) =>
      [...text.matchAll(/var\(\s*(--[\w-]+)/g)].map((m) => m[1]).filter((name) => !defined.has(name)).map((name) => `${path}: ${name}`),
    );
    expect(undefinedUses).toStrictEqual([]);
  });
});

import { existsSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

// The build settings the page shows (plan names, support address, update and model hosts). Their
// names and defaults live in ../build-settings.json, which CMake reads too. Configuring a C++ build
// writes the values it chose, overrides included, to <build folder>/build-settings.json; the page
// takes those, so one value feeds both builds:
//   VEDEVE_BUILD_SETTINGS  that file, named outright (setup.sh does);
//   BUILD_DIR              else the build folder holding it (relative to the repository), else build/;
// and the defaults when no build folder has been configured yet.

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..');

export function resolveBuildSettings(env: NodeJS.ProcessEnv = process.env): Record<string, string> {
  const declared = JSON.parse(readFileSync(join(repo, 'build-settings.json'), 'utf8')) as Record<string, { default: string }>;
  const values: Record<string, string> = {};
  for (const [name, setting] of Object.entries(declared)) values[name] = setting.default;

  const named = env.VEDEVE_BUILD_SETTINGS;
  const file = named ? resolve(named) : join(resolve(repo, env.BUILD_DIR || 'build'), 'build-settings.json');
  if (!named && !existsSync(file)) return values;
  const chosen = JSON.parse(readFileSync(file, 'utf8')) as Record<string, unknown>;
  for (const name of Object.keys(values)) {
    if (typeof chosen[name] !== 'string') throw new Error(`${file}: no text value for ${name}; configure the build again`);
    values[name] = chosen[name];
  }
  for (const name of Object.keys(chosen)) {
    if (!(name in values)) throw new Error(`${file}: unknown build setting ${name}`);
  }
  return values;
}

// Vite `define` entries: each setting as the global `__NAME__` that src/lib/buildSettings.ts reads.
export function buildSettingsDefine(settings: Record<string, string> = resolveBuildSettings()): Record<string, string> {
  return Object.fromEntries(Object.entries(settings).map(([name, value]) => [`__${name}__`, JSON.stringify(value)]));
}

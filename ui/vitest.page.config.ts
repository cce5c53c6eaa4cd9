import { availableParallelism } from 'node:os';
import { defineConfig } from 'vitest/config';
import { buildSettingsDefine } from './build-settings.ts';

// Files run side by side, each with its own browser (and, end to end, its own back ends and fakes on
// ports of their own): half the cores, at least two; VUSK_UI_WORKERS sets another number.
const workers = Number(process.env.VUSK_UI_WORKERS) || Math.max(2, Math.floor(availableParallelism() / 2));

// Page and end-to-end tiers: the built interface in Debian's Chromium.
export default defineConfig({
  define: buildSettingsDefine(),
  test: {
    environment: 'node',
    include: [process.env.VUSK_UI_TIER === 'e2e' ? 'tests/e2e/**/*.test.ts' : 'tests/page/**/*.test.ts'],
    // Deadlines, not durations: a check ends as soon as its condition holds, and a loaded 2-core
    // machine gets ten times what a quiet one needs before anything counts as failed.
    testTimeout: 120_000,
    hookTimeout: 120_000,
    expect: { poll: { timeout: 15_000 } },
    fileParallelism: true,
    maxWorkers: workers,
  },
});

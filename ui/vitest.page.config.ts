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
    testTimeout: 30_000,
    hookTimeout: 30_000,
    fileParallelism: true,
    maxWorkers: workers,
  },
});

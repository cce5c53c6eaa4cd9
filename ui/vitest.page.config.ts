import { defineConfig } from 'vitest/config';
import { buildSettingsDefine } from './build-settings.ts';

// Page and end-to-end tiers: the built interface in Debian's Chromium.
export default defineConfig({
  define: buildSettingsDefine(),
  test: {
    environment: 'node',
    include: [process.env.VUSK_UI_TIER === 'e2e' ? 'tests/e2e/**/*.test.ts' : 'tests/page/**/*.test.ts'],
    testTimeout: 30_000,
    hookTimeout: 30_000,
    fileParallelism: false,
  },
});

import { defineConfig } from 'vitest/config';
import { buildSettingsDefine } from './build-settings';

// Interface benchmarks (bench/ at the top of the clone runs them): the built page in Debian's Chromium.
export default defineConfig({
  define: buildSettingsDefine(),
  test: {
    environment: 'node',
    include: ['bench/**/*.bench.ts'],
    testTimeout: 600_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});

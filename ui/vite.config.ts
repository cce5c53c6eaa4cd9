/// <reference types="vitest/config" />
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';
import { buildSettingsDefine } from './build-settings.ts';

// The window embeds dist/ as its asset table and serves it under a strict policy:
// one module script, one stylesheet, fonts and images as files (never data: URLs), no inline script.
export default defineConfig({
  plugins: [react()],
  define: buildSettingsDefine(),
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        // The one stylesheet is named after the page like the script; other assets keep their names.
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith('.css')) ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}', 'tests/support/**/*.test.ts'],
    setupFiles: ['src/test/setup.ts'],
    // The first render of a file warms up React and the role queries: seconds on a busy shared
    // machine, which is not a failure of the test.
    testTimeout: 15_000,
  },
});

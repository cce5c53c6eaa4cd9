import { defineConfig } from 'vite';
import { buildSettingsDefine } from './build-settings';

// The page-globals script is not a page asset: the window injects it at document start and the
// test host serves it at /__globals.js. It is built on its own into dist-globals/globals.js as one
// self-contained classic script.
export default defineConfig({
  define: buildSettingsDefine(),
  build: {
    outDir: 'dist-globals',
    emptyOutDir: true,
    minify: false,
    lib: {
      entry: 'src/shell/globals.ts',
      formats: ['iife'],
      name: 'VuskGlobals',
      fileName: () => 'globals.js',
    },
  },
});

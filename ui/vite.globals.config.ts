import { defineConfig } from 'vite';
import { buildSettingsDefine, resolveBuildSettings } from './build-settings.ts';

// The page-globals script is not a page asset: the window injects it at document start and the
// test host serves it at /__globals.js. It is built on its own into dist-globals/globals.js as one
// self-contained classic script. Beside it, build-settings.json records the build settings this
// interface build took, so the C++ build refuses to embed a page built with other values.
const settings = resolveBuildSettings();

export default defineConfig({
  define: buildSettingsDefine(settings),
  plugins: [
    {
      name: 'vedeve-build-settings',
      generateBundle() {
        this.emitFile({ type: 'asset', fileName: 'build-settings.json', source: `${JSON.stringify(settings, null, 2)}\n` });
      },
    },
  ],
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

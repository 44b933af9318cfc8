import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';

// The build lands where the embedding step expects it (CMake passes its binary tree);
// a plain `npm run build` writes ./dist.
const outDir = process.env.QV_UI_OUT_DIR ? resolve(process.env.QV_UI_OUT_DIR) : 'dist';

export default defineConfig({
  base: '/',
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  build: {
    outDir,
    emptyOutDir: true,
    target: 'es2022',
    // Everything ships as files of its own: no data URLs, one script, one stylesheet.
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    reportCompressedSize: false,
    // The whole UI, libsodium's WebAssembly included, is one module; the limit is its budget.
    chunkSizeWarningLimit: 1024,
    rolldownOptions: {
      output: {
        codeSplitting: false,
        assetFileNames: (asset) =>
          asset.names.some((n) => n.endsWith('.css')) ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    include: ['tests/**/*.test.ts'],
    environment: 'node',
  },
});

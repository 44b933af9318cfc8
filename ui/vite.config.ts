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
    // Everything ships as files of its own: no data URLs, one stylesheet, the entry script and
    // the chunks it imports on demand (libsodium, which only the owner view needs, so the
    // popover's first screen does not parse it).
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    reportCompressedSize: false,
    // libsodium's chunk carries its WebAssembly; the limit is the budget of each chunk.
    chunkSizeWarningLimit: 1024,
    rolldownOptions: {
      output: {
        chunkFileNames: 'assets/[name]-[hash].js',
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

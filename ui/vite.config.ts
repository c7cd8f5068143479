import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import tailwindcss from '@tailwindcss/vite';

export default defineConfig({
  plugins: [tailwindcss()],
  // Absolute, so the page's files load from any address the window shows it at.
  base: '/',
  // ASCII output (other characters as escapes): the engine keeps a script
  // with any other character as two bytes per character, and parses it so.
  esbuild: { jsx: 'automatic', charset: 'ascii' },
  server: { port: 1420, strictPort: true },
  // The Markdown worker is started as a module, from a file of the page's own origin.
  worker: {
    format: 'es',
    // A worker has no document: the character-reference table that its
    // browser build reads through one is taken in its worker build.
    plugins: () => [
      {
        name: 'worker-builds',
        enforce: 'pre' as const,
        resolveId: (id: string) => (id === 'decode-named-character-reference' ? fileURLToPath(new URL('./node_modules/decode-named-character-reference/index.js', import.meta.url)) : null),
      },
    ],
  },
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    target: 'es2022',
    // The host serves the files from an embedded table; inline assets would need
    // their own policy entries.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['./src/test-setup.ts'],
    // Limits that hold on a busy 2-core machine: tests wait on states, and this only ends one that never gets there.
    testTimeout: 60_000,
  },
});

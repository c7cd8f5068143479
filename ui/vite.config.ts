import { defineConfig } from 'vite';
import tailwindcss from '@tailwindcss/vite';
import { fileURLToPath } from 'node:url';

export default defineConfig({
  plugins: [tailwindcss()],
  // The page runs on a small React-compatible runtime: a third of the script
  // before the first screen. The tests run on it too (their act, and the
  // packages that import React, resolved through the same names).
  resolve: {
    alias: [
      { find: /^react$/, replacement: fileURLToPath(new URL('./src/runtime/react.js', import.meta.url)) },
      { find: /^react-dom$/, replacement: fileURLToPath(new URL('./src/runtime/react.js', import.meta.url)) },
      { find: /^react-dom\/client$/, replacement: 'preact/compat/client' },
      { find: /^react-dom\/test-utils$/, replacement: fileURLToPath(new URL('./src/testing/act.ts', import.meta.url)) },
      { find: /^react\/jsx-(dev-)?runtime$/, replacement: 'preact/jsx-runtime' },
      { find: /^@testing-library\/react$/, replacement: '@testing-library/react/dist/@testing-library/react.esm.js' },
    ],
  },
  base: './',
  // ASCII output (other characters as escapes): the engine keeps a script
  // with any other character as two bytes per character, and parses it so.
  esbuild: { jsx: 'automatic', charset: 'ascii' },
  server: { port: 1420, strictPort: true },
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
    server: { deps: { inline: ['@testing-library/react', 'zustand', 'react-markdown'] } },
  },
});

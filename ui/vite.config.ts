import { execFileSync } from 'node:child_process';
import { defineConfig, type Plugin } from 'vite';
import tailwindcss from '@tailwindcss/vite';

const ROOT_ELEMENT = '<div id="root"></div>';
const DRAWN_FROM = '/*first screen drawn from*/ null';

// The first screen drawn at build time into the built index.html, so that its
// text is on screen before the script has run. Drawn in a process of its own:
// it needs a document and storage in the global scope, which the build must not see.
function firstScreen(): Plugin {
  return {
    name: 'nalvo-first-screen',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        if (!html.includes(ROOT_ELEMENT) || !html.includes(DRAWN_FROM)) throw new Error('index.html: no place for the first screen');
        const out = execFileSync(process.execPath, ['prerender.mjs'], { cwd: import.meta.dirname, encoding: 'utf8', maxBuffer: 1 << 26 });
        const { markup, ...drawnFrom } = JSON.parse(out) as { markup: string };
        // Inside a script's text only "</script" could end it early.
        const drawn = JSON.stringify(drawnFrom).replace(/</g, '\\u003c');
        return html.replace(DRAWN_FROM, () => drawn).replace(ROOT_ELEMENT, () => `<div id="root">${markup}</div>`);
      },
    },
  };
}

export default defineConfig({
  plugins: [tailwindcss(), firstScreen()],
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
  },
});

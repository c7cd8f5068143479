// Draws the page's first screen as it is on a start with nothing stored (the
// sign-in check over the empty window), for index.html: the text is on screen
// before the script has run, and the script then takes the markup over.
// Prints {"markup", "items", "language", "languages"} as JSON: items is every
// stored item the drawing read and what it held, so the page can tell whether
// its own start draws the same; language is that of the drawn text.
//
//   node prerender.mjs    (from ui/; `vite build` runs it)
import { createServer } from 'vite';
import { Window } from 'happy-dom';

const win = new Window({ url: 'http://localhost/index.html', width: 1200, height: 800 });
const items = new Map();
const drawnFrom = {};
const written = new Set();
// A storage that remembers each item read before the page itself wrote it:
// an item it wrote first holds what it wrote on every start.
const storage = {
  getItem(k) {
    const v = items.has(k) ? items.get(k) : null;
    if (!written.has(k) && !(k in drawnFrom)) drawnFrom[k] = v;
    return v;
  },
  setItem(k, v) {
    written.add(String(k));
    items.set(String(k), String(v));
  },
  removeItem(k) {
    written.add(String(k));
    items.delete(k);
  },
  clear() {
    items.clear();
  },
  key(i) {
    return [...items.keys()][i] ?? null;
  },
  get length() {
    return items.size;
  },
};
Object.defineProperty(win, 'localStorage', { value: storage, configurable: true });
for (const k of ['window', 'document', 'navigator', 'location', 'localStorage', 'sessionStorage', 'matchMedia', 'requestAnimationFrame', 'cancelAnimationFrame']) {
  Object.defineProperty(globalThis, k, { value: k === 'window' ? win : win[k], configurable: true, writable: true });
}

const server = await createServer({
  configFile: false,
  root: import.meta.dirname,
  logLevel: 'error',
  appType: 'custom',
  server: { middlewareMode: true, hmr: false, ws: false },
  esbuild: { jsx: 'automatic' },
  optimizeDeps: { noDiscovery: true, include: [] },
});
try {
  const { renderFirstScreen } = await server.ssrLoadModule('/src/prerender.tsx');
  const { markup, language, languages } = renderFirstScreen();
  process.stdout.write(JSON.stringify({ markup, items: drawnFrom, language, languages }));
} finally {
  await server.close();
  await win.happyDOM.close();
}

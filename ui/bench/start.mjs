// Start-up of the page alone, in Debian's Chromium against the built page:
// the script fetched before the first screen, the first render and the first
// contentful paint after navigation, the longest task until then, and when
// the later parts (Markdown, dialogs, panels) have all come. Medians of fresh
// pages, each with empty storage (the sign-in card, the default language).
// Run from ui/ after a build: node bench/start.mjs [runs] [built page folder]
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { DIST, openPage, serveDist } from '../e2e/harness.mjs';
import { benchBrowser } from './browser.mjs';

const RUNS = Number(process.argv[2] ?? 7);
const ROOT = process.argv[3] ?? DIST;

/** Runs in the page before its scripts: the moments that matter, by the page's clock. */
function watchStart() {
  const at = { longest: 0 };
  window.__start = at;
  new MutationObserver(() => {
    if (!at.render && document.getElementById('root')?.firstChild) at.render = performance.now();
  }).observe(document, { childList: true, subtree: true });
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) if (e.name === 'first-contentful-paint') at.paint = e.startTime;
  }).observe({ type: 'paint', buffered: true });
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) if (!at.paint || e.startTime < at.paint) at.longest = Math.max(at.longest, e.duration);
  }).observe({ type: 'longtask', buffered: true });
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const range = (v) => `${Math.round(Math.min(...v))}-${Math.round(Math.max(...v))}`;
const kb = (n) => `${(n / 1024).toFixed(0)} KB`;

const server = await serveDist(ROOT);
const browser = await benchBrowser('start');
await browser.context.addInitScript(watchStart);
const runs = [];
try {
  for (let i = 0; i < RUNS; i++) {
    const { page } = await openPage(browser, server.url, { signedOut: true });
    await page.waitForFunction(() => window.__start.paint !== undefined);
    // The later parts are asked for once the first frame is drawn.
    await page.waitForTimeout(1500);
    runs.push(
      await page.evaluate(() => {
        const s = window.__start;
        const entry = document.querySelector('script[type="module"][src]')?.src;
        const later = performance.getEntriesByType('resource').filter((r) => r.name.endsWith('.js') && r.name !== entry);
        return { render: s.render, paint: s.paint, longest: s.longest, entry, later: Math.max(0, ...later.map((r) => r.responseEnd)), laterCount: later.length };
      }),
    );
    await page.close();
  }
} finally {
  await browser.close();
  await server.close();
}

const files = readdirSync(join(ROOT, 'assets')).filter((f) => f.endsWith('.js'));
const entryName = runs[0].entry.split('/').pop();
const sizeOf = (f) => statSync(join(ROOT, 'assets', f)).size;
const total = files.reduce((n, f) => n + sizeOf(f), 0);
const pick = (k) => runs.map((r) => r[k]);
console.log(`page start-up in Chromium (${RUNS} fresh pages, medians, signed out, default language)`);
console.log(`  script before the first screen ${kb(sizeOf(entryName))} of ${kb(total)} in ${files.length} files`);
console.log(`  first render      ${Math.round(median(pick('render')))} ms after navigation (range ${range(pick('render'))})`);
console.log(`  first paint       ${Math.round(median(pick('paint')))} ms (range ${range(pick('paint'))}), longest task until then ${Math.round(median(pick('longest')))} ms`);
console.log(`  later parts       ${runs[0].laterCount} scripts, all in ${Math.round(median(pick('later')))} ms after navigation (range ${range(pick('later'))})`);

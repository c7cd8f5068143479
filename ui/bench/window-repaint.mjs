// What one small change costs the web process per frame in the real window,
// after a turn has ended: a counter changes every animation frame for two
// seconds, and the web process's CPU time and page faults are divided by the
// frames drawn. Faults count the fresh pixel memory touched: one window-sized
// buffer is about width × height × 4 / 4096 of them. Cases that cost little
// beside ones that cost a whole-window repaint show where the repaint comes from.
// The web view draws without compositing: each frame's damage is painted into
// a fresh shared buffer the size of the damage's bounds, and a scrolled box
// (the list following a stream) is damaged whole, with a band as wide as the
// window beside it, so following a stream costs about one window per frame.
// Usage (under X, from the checkout): node ui/bench/window-repaint.mjs <program>
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { sleep, workFolder } from '../../tests/window/driver.mjs';
import { openSignedIn, startTurn, usage, webProcess } from './window.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const program = path.resolve(process.argv[2] ?? 'build/native/nalvo-flarecrest');
const ROUNDS = 2;

// Each case: where the counter goes, its own style, and what the page loses first.
const CASES = [
  { name: 'text in the composer', target: '[data-testid=composer]' },
  { name: 'colour in the composer', target: '[data-testid=composer]', colour: true },
  { name: 'text, positioned', target: '[data-testid=composer]', style: 'position:absolute;top:0;left:0' },
  { name: 'text in the top bar', target: '[data-testid=top-bar]' },
  // Inside the list: its layout reaches the whole page as the composer's does.
  { name: 'text in the message list', target: '[data-testid=message-list] > div' },
  // What following a stream costs: the list moves by a line each frame, its
  // content otherwise the same (a spacer makes it long enough to scroll).
  { name: 'the list scrolled', target: '[data-testid=top-bar]', colour: true, scroll: '[data-testid=message-list]' },
  // Last: it takes the left sidebar out of the document for good.
  { name: 'text, no left sidebar', target: '[data-testid=composer]', remove: 'aside.sidebar-left' },
];

/** Runs in the page: one case for two seconds; the frames drawn. */
const COUNT = `
  const [c, done] = arguments;
  if (c.remove) document.querySelector(c.remove)?.remove();
  document.getElementById('bench-counter')?.remove();
  const d = document.createElement('div');
  d.id = 'bench-counter';
  d.style.cssText = (c.style ?? '') + ';font:12px sans-serif';
  d.textContent = 'x';
  document.querySelector(c.target).prepend(d);
  const list = c.scroll ? document.querySelector(c.scroll) : null;
  const spacer = document.createElement('div');
  spacer.style.height = '3000px';
  if (list) {
    list.firstElementChild.prepend(spacer);
    list.scrollTop = 1000;
  }
  let n = 0;
  const t0 = performance.now();
  const f = (t) => {
    n++;
    if (c.colour) d.style.backgroundColor = n % 2 ? '#eee' : '#ddd';
    else d.textContent = String(n);
    if (list) list.scrollTop = 1000 + (n % 2) * 20;
    if (t - t0 < 2000) requestAnimationFrame(f);
    else { d.remove(); spacer.remove(); done(n); }
  };
  requestAnimationFrame(f);`;

const work = workFolder('nalvo-repaint-bench-', path.join(here, '../../tests/fixtures/fake-engine.js'));
const session = await openSignedIn({ program, work });
const figures = new Map(CASES.map((c) => [c.name, []]));
let size = '';
let pixels = NaN;
try {
  const { client } = session;
  const js = (src, args = []) => client.executeScript(src, args);
  await startTurn(client);
  await js(`window.__nalvoIpc.dispatch([{ event: 'sidecar:token', payload: { text: 'Done.' } }, { event: 'sidecar:complete', payload: { usage: { estimatedTokens: 1, contextWindow: 196000 } } }])`);
  while (await js('return !!document.querySelector("[data-live]")')) await sleep(100);
  await sleep(500);
  size = await js('return `${innerWidth}×${innerHeight}`');
  pixels = await js('return innerWidth * innerHeight');
  const web = webProcess(session.driver.pid);
  // The removing case runs once, after every other case's rounds.
  const order = [...Array(ROUNDS)].flatMap(() => CASES.filter((c) => !c.remove)).concat(CASES.filter((c) => c.remove));
  for (const c of order) {
    const before = usage(web);
    const frames = await client.executeAsyncScript(COUNT, [c]);
    const after = usage(web);
    if (before && after) figures.get(c.name).push({ cpu: (after.cpuMs - before.cpuMs) / frames, faults: (after.faults - before.faults) / frames, frames });
  }
} finally {
  await session.close();
}
console.log(`one small change per frame in the window (${size}), web process per frame`);
for (const [name, runs] of figures) {
  const each = runs.map((r) => `CPU ${r.cpu.toFixed(1)} ms, ${r.faults.toFixed(0)} faults = ${((r.faults * 4096) / (pixels * 4)).toFixed(1)} windows (${r.frames} frames)`).join('; ');
  console.log(`  ${name.padEnd(26)} ${each || 'not measured: no web process found'}`);
}

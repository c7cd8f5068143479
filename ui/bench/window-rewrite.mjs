// A turn that writes six 20,000-line files anew, in the real window through
// the real engine relay: the scripted engine's "rewrite" turn streams text,
// six Write calls with their changes, then 120 more tokens. Prints the
// longest frame while the turn streams (aim: every one under 250 ms), the
// longest after the last change came, and how long Full Diff takes to show
// the first change. The window is signed in, as a user's is.
// Usage (under X, from the checkout): node ui/bench/window-rewrite.mjs <program>
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { sleep, workFolder } from '../../tests/window/driver.mjs';
import { composerShown, openSignedIn, startTurn } from './window.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const fixtures = path.join(here, '../../tests/fixtures');
const program = path.resolve(process.argv[2] ?? 'build/native/nalvo-flarecrest');
const RUNS = 3;
const AIM = 250;

/**
 * Runs in the page: times every frame while a turn is live, and notes the
 * frame in which the sixth change card first shows.
 */
const RECORD = `
  const rec = (window.__rewriteFrames = { gaps: [], sixth: -1, on: true });
  let last = performance.now();
  const tick = (t) => {
    const live = !!document.querySelector('[data-live]');
    if (live) rec.gaps.push(t - last);
    if (rec.sixth < 0 && document.querySelectorAll('[data-testid="change-card"]').length >= 6) rec.sixth = rec.gaps.length;
    last = t;
    if (rec.on) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);`;

/** Runs in the page: Full Diff on the first change, until the dialog is drawn. */
const OPEN_DIFF = `
  const done = arguments[0];
  const start = performance.now();
  document.querySelector('[data-testid="full-diff"]').click();
  const wait = () => {
    if (!document.querySelector('[data-testid="diff-modal"]')) return requestAnimationFrame(wait);
    requestAnimationFrame(() => setTimeout(() => done(performance.now() - start)));
  };
  requestAnimationFrame(wait);`;

const results = [];
for (let run = 0; run < RUNS; run++) {
  const work = workFolder('nalvo-rewrite-bench-', path.join(fixtures, 'scripted-engine.js'));
  fs.copyFileSync(path.join(fixtures, 'large-rewrites.js'), path.join(work, 'sidecar', 'large-rewrites.js'));
  const session = await openSignedIn({ program, work });
  try {
    const { client } = session;
    const js = (src, args = []) => client.executeScript(src, args);
    await composerShown(client);
    await sleep(300);
    await js(RECORD);
    await startTurn(client, 'Please rewrite the six report files');
    // The turn: live until the engine completes it, about six seconds.
    const until = Date.now() + 120_000;
    while (!(await js('return window.__rewriteFrames.gaps.length > 0 && !document.querySelector("[data-live]")'))) {
      if (Date.now() > until) throw new Error('the rewrite turn did not end within 2 minutes');
      await sleep(200);
    }
    const rec = await js('window.__rewriteFrames.on = false; return window.__rewriteFrames');
    const cards = await js('return document.querySelectorAll("[data-testid=change-card]").length');
    if (cards !== 6) throw new Error(`${cards} change cards drawn, not 6`);
    const after = rec.gaps.slice(Math.max(rec.sixth, 0) + 1);
    const diffMs = await client.executeAsyncScript(OPEN_DIFF, []);
    results.push({
      longest: Math.max(...rec.gaps),
      over: rec.gaps.filter((g) => g > AIM).length,
      frames: rec.gaps.length,
      afterChanges: after.length ? Math.max(...after) : NaN,
      diffMs,
    });
  } finally {
    await session.close();
  }
}
const range = (k) => {
  const v = results.map((r) => r[k]).sort((a, b) => a - b);
  return `${v[Math.floor(v.length / 2)].toFixed(0)} ms (${v[0].toFixed(0)}-${v[v.length - 1].toFixed(0)})`;
};
console.log(`a turn writing six 20,000-line files anew in the window, ${RUNS} runs (median, range)`);
console.log(`  longest streamed frame          ${range('longest')} (aim: every frame under ${AIM} ms); frames over it: ${results.map((r) => `${r.over} of ${r.frames}`).join(', ')}`);
console.log(`  longest frame after the changes ${range('afterChanges')}, while 120 more tokens stream`);
console.log(`  Full Diff of a rewrite drawn    after ${range('diffMs')}`);

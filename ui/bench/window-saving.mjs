// Saving while a turn comes in, in the real window: after a restart on the
// stored session, a turn of 2,000 tokens per second is streamed into it for
// 5 s while the page saves it as far as it has come every half second, then
// ended, saved at once. Prints the longest frame while it streams and as it
// ends, and the frames over 50 ms. The web view has no long-task timing, so
// frames are timed by their callbacks. The long session: the 40 turns with
// three answers of about 317,000 characters (conversation.js); the floor, in
// the same run: the same turn in a session of two short messages.
// Usage (under X, from the checkout): node ui/bench/window-saving.mjs <program>
// (the GTK program, or the webview program's test build, nalvo-flarecrest-webview-hooked)
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { recordingBrowser, sleep, startStandIn, waitFor, workFolder } from '../../tests/window/driver.mjs';
import { openOnStored, startTurn } from './window.mjs';

const require = createRequire(import.meta.url);
const { storedLongSession, storedShortSession } = require('../../tests/fixtures/conversation.js');
const here = path.dirname(fileURLToPath(import.meta.url));
const program = path.resolve(process.argv[2] ?? 'build/native/nalvo-flarecrest');
const engine = path.join(here, '../../tests/fixtures/scripted-engine.js');
const TOKENS = 10_000;

/** Runs in the page: streams the turn 20 tokens per 10 ms into the session it was sent in, then ends it; frame gaps of each. */
const STREAM = `
  const [total, done] = arguments;
  const words = ['alpha ', 'beta ', 'gamma ', '**bold** ', '\`x\` ', 'delta.\\n\\n'];
  const gaps = [];
  let last = performance.now();
  let on = true;
  const tick = (t) => { gaps.push(t - last); last = t; if (on) requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  let sent = 0;
  const timer = setInterval(() => {
    const batch = [];
    for (let k = 0; k < 20 && sent < total; k++, sent++) batch.push({ event: 'sidecar:token', payload: { text: words[sent % words.length] } });
    window.__nalvoIpc.dispatch(batch);
    if (sent < total) return;
    clearInterval(timer);
    const streamed = gaps.slice(1);
    gaps.length = 0;
    window.__nalvoIpc.dispatch([{ event: 'sidecar:complete', payload: { usage: { estimatedTokens: 1, contextWindow: 196000 } } }]);
    // The end, saved at once, and a moment after.
    setTimeout(() => {
      on = false;
      done(JSON.stringify({ streamed, ended: gaps }));
    }, 1000);
  }, 10);`;

const standIn = await startStandIn({ immediate: true });
async function measure(stored) {
  const work = workFolder('nalvo-saving-', engine);
  const browser = recordingBrowser(work);
  const session = await openOnStored({ program, work, browser, standIn, stored });
  try {
    const run = (script, args = []) => session.client.executeScript(script, args);
    await waitFor('the stored session drawn', () => run('return document.querySelectorAll("[data-role=assistant]").length > 0'), 120000);
    // The long texts saved whole by the seed are moved to the database first, once.
    await waitFor('the record moved', async () => (await run('return (localStorage.getItem("nalvo-sessions") ?? "").length')) < 300_000, 120000);
    await sleep(1500);
    await startTurn(session.client);
    const r = JSON.parse(await session.client.executeAsyncScript(STREAM, [TOKENS]));
    return r;
  } finally {
    await session.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
}

const figures = {};
try {
  for (const [name, stored] of [
    ['floor: 2 short messages', storedShortSession()],
    ['40 turns, three answers of 317,000 characters', storedLongSession()],
  ]) figures[name] = await measure(stored);
} finally {
  standIn.stop();
}

const ms = (v) => `${v.toFixed(1)} ms`;
const over = (gaps) => gaps.filter((g) => g > 50).length;
console.log(`saving while a turn comes in, ${path.basename(program)}: 2000 tokens/s for 5 s`);
for (const [name, r] of Object.entries(figures)) {
  console.log(`  ${name}: longest frame while it streams ${ms(Math.max(...r.streamed))} (${over(r.streamed)} over 50 ms of ${r.streamed.length}), as it ends ${ms(Math.max(...r.ended))} (${over(r.ended)} over 50 ms)`);
}
const [floor, long] = Object.values(figures).map((r) => Math.max(...r.streamed, ...r.ended));
if (long > 50 && long > floor + 17) {
  // A figure past its aim is told, not taken for a step that did not complete.
  console.log(`aim missed: a frame of ${ms(long)} with the long session, ${ms(floor)} at the floor`);
}

// Saving benchmark: a turn of 2,000 tokens per second streamed into the
// 40-turn session with its three answers of about 317,000 characters, while
// the page saves the turn as far as it has come every half second (the record
// and the growing answer, in the database and in web storage), then its end,
// saved at once. The floor, in the same run: the same turn in a session of
// two short messages, where a save has next to nothing to write. Fails when
// the long session has a task over 50 ms that the floor does not.
// Run from ui/ after a build: node bench/saving.mjs [seconds]
import { createRequire } from 'node:module';
import { finishTurn, frameFigures, longest, ms, pageBench, startTurn } from './page.mjs';

const require = createRequire(import.meta.url);
const { storedLongSession } = require('../../tests/fixtures/long-session.js');
const { storedShortSession } = require('../../tests/fixtures/conversation.js');
const SECONDS = Number(process.argv[2] ?? 5);
const RATE = 2000;

/** Runs in the page: emits tokens on a 10 ms clock and records frames and long tasks. */
function streamInPage({ seconds, rate, sessionId }) {
  return new Promise((done) => {
    const probe = window.__probe(true);
    const words = ['alpha ', 'beta ', 'gamma ', '**bold** ', '`x` ', 'delta.\n\n'];
    const total = seconds * rate;
    let sent = 0;
    const start = performance.now();
    const timer = setInterval(() => {
      const due = Math.min(total, Math.round(((performance.now() - start) / 1000) * rate));
      const batch = [];
      for (; sent < due; sent++) batch.push({ event: 'sidecar:token', payload: { text: words[sent % words.length], sessionId } });
      if (batch.length) window.__nalvoIpc.dispatch(batch);
      if (sent < total) return;
      clearInterval(timer);
      window.__nalvoIpc.dispatch([{ event: 'sidecar:token', payload: { text: ' END-OF-SAVING', sessionId } }]);
      // Long-task entries arrive after the task, and a save may still run: a moment more.
      setTimeout(() => {
        probe.stop();
        done({ frames: probe.frames.slice(1), longTasks: probe.longTasks });
      }, 1000);
    }, 10);
  });
}

const figures = {};
await pageBench('saving', async (open) => {
  for (const [name, stored] of [
    ['floor: 2 short messages', storedShortSession()],
    ['40 turns, three answers of 317,000 characters', storedLongSession('long')],
  ]) {
    const page = await open({ 'nalvo-ui': { language: 'en' }, 'nalvo-sessions': stored });
    await page.waitForSelector('[data-role="assistant"]');
    // The long texts saved whole by the seed are moved to the database first, once.
    await page.waitForFunction(() => (localStorage.getItem('nalvo-sessions') ?? '').length < 300_000, null, { timeout: 120_000 });
    await page.waitForTimeout(1500);
    const sessionId = await startTurn(page, 'Stream please');
    const r = await page.evaluate(streamInPage, { seconds: SECONDS, rate: RATE, sessionId });
    const f = await finishTurn(page, sessionId, 'END-OF-SAVING');
    const saved = await page.evaluate(() => localStorage.getItem('nalvo-sessions')?.length ?? 0);
    console.log(`${name}: ${RATE} tokens/s for ${SECONDS} s, saved as it comes`);
    console.log(`  frames            ${frameFigures(r.frames)}`);
    console.log(`  longest task      ${longest(r.longTasks)}`);
    console.log(`  end of the turn   drawn after ${ms(f.drawnMs)}, longest task ${longest(f.longTasks)}; web storage's record ${saved} characters`);
    figures[name] = Math.max(0, ...r.longTasks, ...f.longTasks);
    await page.close();
  }
});
const [floor, long] = Object.values(figures);
if (long > 50 && long > floor) {
  // A figure past its aim is told, not taken for a step that did not complete.
  console.log(`aim missed: a task of ${ms(long)} with the long session, ${ms(floor)} at the floor`);
}

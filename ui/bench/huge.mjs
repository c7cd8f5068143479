// Huge answers: a 20 MiB text arriving as many small tokens, in two shapes
// (one line with no line end, and paragraphs), and the same arriving as one
// token. The figures are the frames while it streams and the longest task.
// Run from ui/ after a build: node bench/huge.mjs [MiB]
import { frameFigures, longest, ms, pageBench, startTurn } from './page.mjs';
import { formatBreakdown, traceStep } from './trace.mjs';

const MIB = Number(process.argv[2] ?? 20);
const TOKEN = 1024;
// Tokens per 10 ms tick: 2 MiB a second.
const PER_TICK = 20;

const SHAPES = {
  'one line': 'word ',
  paragraphs: 'Lorem ipsum dolor sit amet, consectetur **adipiscing** elit, sed do eiusmod tempor.\n'.repeat(12) + '\n',
};

/** Runs in the page: the text in tokens of `token` characters, `perTick` of them every 10 ms, until all are shown. */
function streamInPage({ unit, chars, token, perTick, sessionId }) {
  const text = unit.repeat(Math.ceil(chars / unit.length)).slice(0, chars);
  return new Promise((done) => {
    const probe = window.__probe(true);
    const start = performance.now();
    let sent = 0;
    const ev = (t) => ({ event: 'sidecar:token', payload: { text: t, sessionId } });
    const timer = setInterval(() => {
      const batch = [];
      for (let i = 0; i < perTick && sent < text.length; i++, sent += token) batch.push(ev(text.slice(sent, sent + token)));
      if (batch.length) window.__nalvoIpc.dispatch(batch);
      if (sent < text.length) return;
      clearInterval(timer);
      window.__nalvoIpc.dispatch([ev(' END-OF-STREAM')]);
      const emittedAt = performance.now();
      const wait = () => {
        const all = document.querySelectorAll('[data-live] .message-content');
        if (!(all.length > 0 && all[all.length - 1].textContent.endsWith('END-OF-STREAM'))) return requestAnimationFrame(wait);
        probe.stop();
        setTimeout(() => done({ frames: probe.frames.slice(1), longTasks: probe.longTasks, elapsed: performance.now() - start, lagMs: performance.now() - emittedAt }), 100);
      };
      requestAnimationFrame(wait);
    }, 10);
  });
}

/** Runs in the page: the whole text as one token, timed until the frame after it. */
function oneTokenInPage({ unit, chars, sessionId }) {
  const text = unit.repeat(Math.ceil(chars / unit.length)).slice(0, chars);
  const start = performance.now();
  window.__nalvoIpc.dispatch([{ event: 'sidecar:token', payload: { text, sessionId } }]);
  return new Promise((done) => requestAnimationFrame(() => setTimeout(() => done(performance.now() - start))));
}

await pageBench('huge', async (open) => {
  const chars = MIB << 20;
  for (const [shape, unit] of Object.entries(SHAPES)) {
    const page = await open({ 'nalvo-ui': { language: 'en' } });
    const sessionId = await startTurn(page, 'Huge please');
    const r = await page.evaluate(streamInPage, { unit, chars, token: TOKEN, perTick: PER_TICK, sessionId });
    console.log(`${MIB} MiB as ${shape}, in ${Math.ceil(chars / TOKEN)} tokens of ${TOKEN} characters at ${((PER_TICK * TOKEN * 100) / 1048576).toFixed(1)} MiB/s`);
    console.log(`  frames            ${frameFigures(r.frames)}`);
    console.log(`  longest task      ${longest(r.longTasks)}`);
    console.log(`  all shown after   ${ms(r.elapsed)} (last token on screen ${ms(r.lagMs)} after it arrived)`);
    await page.close();

    const one = await open({ 'nalvo-ui': { language: 'en' } });
    const sid = await startTurn(one, 'Huge please');
    const stop = await traceStep(one);
    const took = await one.evaluate(oneTokenInPage, { unit, chars, sessionId: sid });
    console.log(`  as one token      drawn after ${ms(took)}; ${formatBreakdown(await stop())}`);
    await one.close();
  }
});

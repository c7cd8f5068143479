// Huge answers: a 20 MiB text arriving as many small tokens, in two shapes
// (one line with no line end, and paragraphs), and the same arriving as one
// token. The figures are the frames while it streams and the longest task.
// Run from ui/ after a build: node bench/huge.mjs [MiB]
import { calls, openPage, serveDist } from '../e2e/harness.mjs';
import { benchBrowser } from './browser.mjs';
import { formatBreakdown, traceStep } from './trace.mjs';

const MIB = Number(process.argv[2] ?? 20);
const TOKEN = 1024;
// Tokens per 10 ms tick: 2 MiB a second.
const PER_TICK = 20;

const SHAPES = {
  'one line': 'word ',
  paragraphs: 'Lorem ipsum dolor sit amet, consectetur **adipiscing** elit, sed do eiusmod tempor.\n'.repeat(12) + '\n',
};

async function startTurn(page) {
  await page.fill('[data-testid="composer-input"]', 'Huge please');
  await page.press('[data-testid="composer-input"]', 'Enter');
  for (;;) {
    const sid = (await calls(page)).find((c) => c.cmd === 'send_message')?.args.sessionId;
    if (sid) return sid;
    await page.waitForTimeout(20);
  }
}

/** Runs in the page: the text in tokens of `token` characters, `perTick` of them every 10 ms, until all are shown. */
function streamInPage({ unit, chars, token, perTick, sessionId }) {
  const text = unit.repeat(Math.ceil(chars / unit.length)).slice(0, chars);
  return new Promise((done) => {
    const longTasks = [];
    new PerformanceObserver((list) => list.getEntries().forEach((e) => longTasks.push(e.duration))).observe({ type: 'longtask' });
    const frames = [];
    let last = performance.now();
    let running = true;
    const tick = (now) => {
      frames.push(now - last);
      last = now;
      if (running) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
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
        running = false;
        setTimeout(() => done({ frames: frames.slice(1), longTasks, elapsed: performance.now() - start, lagMs: performance.now() - emittedAt }), 100);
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

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
const ms = (v) => `${v.toFixed(1)} ms`;

const server = await serveDist();
const browser = await benchBrowser('huge');
try {
  const chars = MIB << 20;
  for (const [shape, unit] of Object.entries(SHAPES)) {
    const { page } = await openPage(browser, server.url, { storage: { 'nalvo-ui': { language: 'en' } } });
    const sessionId = await startTurn(page);
    const r = await page.evaluate(streamInPage, { unit, chars, token: TOKEN, perTick: PER_TICK, sessionId });
    const frames = [...r.frames].sort((a, b) => a - b);
    console.log(`${MIB} MiB as ${shape}, in ${Math.ceil(chars / TOKEN)} tokens of ${TOKEN} characters at ${((PER_TICK * TOKEN * 100) / 1048576).toFixed(1)} MiB/s`);
    console.log(`  frames            ${frames.length}, p50 ${ms(pct(frames, 50))}, p95 ${ms(pct(frames, 95))}, max ${ms(frames[frames.length - 1])}`);
    console.log(`  longest task      ${r.longTasks.length ? ms(Math.max(...r.longTasks)) : 'none over 50 ms'} (${r.longTasks.length} over 50 ms)`);
    console.log(`  all shown after   ${ms(r.elapsed)} (last token on screen ${ms(r.lagMs)} after it arrived)`);
    await page.close();

    const one = await openPage(browser, server.url, { storage: { 'nalvo-ui': { language: 'en' } } });
    const sid = await startTurn(one.page);
    const stop = await traceStep(one.page);
    const took = await one.page.evaluate(oneTokenInPage, { unit, chars, sessionId: sid });
    console.log(`  as one token      drawn after ${ms(took)}; ${formatBreakdown(await stop())}`);
    await one.page.close();
  }
} finally {
  await browser.close();
  await server.close();
}

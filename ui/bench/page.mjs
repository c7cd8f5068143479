// What the page benchmarks share: the built page served to a browser of
// their own, a turn started from the composer, the end of a turn timed until
// it is drawn, and the figures as they print them. The steps that run in the
// page measure with window.__probe (probeInPage), there before the page's
// own scripts.
import { calls, openPage, serveDist } from '../e2e/harness.mjs';
import { benchBrowser } from './browser.mjs';
import { traceStep } from './trace.mjs';

/** Runs in the page: __probe() records the long tasks from then on, __probe(true) also the time between frames. */
function probeInPage() {
  window.__probe = (withFrames = false) => {
    const probe = { longTasks: [], frames: [] };
    const observer = new PerformanceObserver((list) => list.getEntries().forEach((e) => probe.longTasks.push(e.duration)));
    observer.observe({ type: 'longtask' });
    let running = withFrames;
    let last = performance.now();
    const tick = (now) => {
      probe.frames.push(now - last);
      last = now;
      if (running) requestAnimationFrame(tick);
    };
    if (withFrames) requestAnimationFrame(tick);
    probe.stop = () => {
      running = false;
      observer.disconnect();
    };
    return probe;
  };
}

// Runs body(open) with the built page served and the browser up; open(storage)
// gives a page started with that stored state. Both end with the run.
export async function pageBench(name, body) {
  const server = await serveDist();
  const browser = await benchBrowser(name);
  await browser.context.addInitScript(probeInPage);
  try {
    await body(async (storage) => (await openPage(browser, server.url, { storage })).page);
  } finally {
    await browser.close();
    await server.close();
  }
}

// Sends a message from the composer; answers the session the host was asked to send it in.
export async function startTurn(page, text) {
  await page.fill('[data-testid="composer-input"]', text);
  await page.press('[data-testid="composer-input"]', 'Enter');
  for (;;) {
    const sid = (await calls(page)).find((c) => c.cmd === 'send_message')?.args.sessionId;
    if (sid) return sid;
    await page.waitForTimeout(20);
  }
}

/** Runs in the page: ends the turn and records the tasks until it is drawn as a stored message that shows `marker`. */
function finishInPage({ sessionId, marker }) {
  return new Promise((done) => {
    const probe = window.__probe();
    const start = performance.now();
    window.__nalvoIpc.dispatch([{ event: 'sidecar:complete', payload: { sessionId, usage: { estimatedTokens: 1, contextWindow: 196000 } } }]);
    const wait = () => {
      const last = [...document.querySelectorAll('[data-role="assistant"]')].pop();
      if (document.querySelector('[data-live]') || !last?.textContent.includes(marker)) return requestAnimationFrame(wait);
      // Seen in a frame's callbacks: drawn once that frame's rendering has run.
      setTimeout(() => {
        const drawnMs = performance.now() - start;
        // Long-task entries arrive after the task; give them a moment.
        setTimeout(() => {
          probe.stop();
          done({ drawnMs, longTasks: probe.longTasks });
        }, 150);
      });
    };
    requestAnimationFrame(wait);
  });
}

// The end of the streaming turn: how long until it is drawn as a stored
// message, its long tasks, and where the longest went (traceStep).
export async function finishTurn(page, sessionId, marker) {
  const stopTrace = await traceStep(page);
  const finished = await page.evaluate(finishInPage, { sessionId, marker });
  return { ...finished, where: await stopTrace() };
}

export const ms = (v) => `${v.toFixed(1)} ms`;
export const longest = (tasks) => (tasks.length ? `${ms(Math.max(...tasks))} (${tasks.length} over 50 ms)` : 'none over 50 ms');
const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
export function frameFigures(frames) {
  const sorted = [...frames].sort((a, b) => a - b);
  return `${sorted.length}, p50 ${ms(pct(sorted, 50))}, p95 ${ms(pct(sorted, 95))}, max ${ms(sorted[sorted.length - 1])}`;
}

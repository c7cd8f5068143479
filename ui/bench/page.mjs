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

/**
 * Runs in the page: the text as one token, or in `pieces` tokens one a
 * frame, `end` written after its last; the gaps between frames and the long
 * tasks until the end is drawn, `settleMs` after it.
 */
export function answerInPage({ text, pieces, sessionId, end, settleMs }) {
  const marker = end.trim();
  const step = Math.ceil(text.length / pieces);
  return new Promise((done) => {
    const probe = window.__probe(true);
    const start = performance.now();
    let sent = 0;
    // Parsed and drawn: nothing waits for the worker or for a frame to be drawn in.
    // The end may be followed by the note of a budget: the marker is written once, at the end.
    const shown = () => [...document.querySelectorAll('[data-live] .message-content')].pop()?.textContent.includes(marker) && !document.querySelector('[data-md-pending]');
    const next = () => {
      const last = sent + step >= text.length;
      window.__nalvoIpc.dispatch([{ event: 'sidecar:token', payload: { text: text.slice(sent, sent + step) + (last ? end : ''), sessionId } }]);
      sent += step;
      if (!last) return requestAnimationFrame(next);
      const wait = () => {
        if (!shown()) return requestAnimationFrame(wait);
        const drawn = performance.now() - start;
        setTimeout(() => {
          probe.stop();
          done({ drawn, frames: probe.frames.slice(1), longTasks: probe.longTasks });
        }, settleMs);
      };
      requestAnimationFrame(wait);
    };
    next();
  });
}

/**
 * Runs in the page: opens the stored session "Restored" from the sidebar; the
 * gaps between frames and the long tasks until its `count` answers are drawn
 * (with `held`: ahead of the view too), `settleMs` after that.
 */
export function restoreInPage({ count, held, settleMs }) {
  return new Promise((done) => {
    const probe = window.__probe(true);
    const start = performance.now();
    [...document.querySelectorAll('[data-testid="session-row"]')].find((r) => r.textContent.includes('Restored')).click();
    const waiting = held ? '[data-md-pending], [data-md-held]' : '[data-md-pending]';
    // Looked for every 100 ms, not in every frame: in a page of 600,000
    // elements the search took most of each frame, and left the page no idle
    // time to draw ahead in.
    const wait = () => {
      if (document.querySelector(waiting) || document.querySelectorAll('[data-role="assistant"]').length < count) return setTimeout(wait, 100);
      const drawn = performance.now() - start;
      setTimeout(() => {
        probe.stop();
        done({ drawn, frames: probe.frames.slice(1), longTasks: probe.longTasks });
      }, settleMs);
    };
    setTimeout(wait, 100);
  });
}

/** Stored state with an empty session open and "Restored" beside it: `count` turns, each answer its own copy of `text`. */
export function restoreStorage(text, count) {
  const messages = Array.from({ length: count }, (_, i) => [
    { id: `u${i}`, role: 'user', content: `Question ${i}`, timestamp: 1_700_000_000_000 + 2 * i },
    // Each its own text, as in a real session: none is drawn from another's parse.
    { id: `a${i}`, role: 'assistant', content: `Answer ${i}:\n\n${text}`, timestamp: 1_700_000_000_001 + 2 * i },
  ]).flat();
  const session = (id, title, n) => ({ id, mode: 'chat', title, createdAt: 1, updatedAt: 1, messageCount: n, workDir: null, pinned: false });
  return {
    'nalvo-ui': { language: 'en' },
    'nalvo-sessions': {
      sessions: { chat: [session('empty', 'Empty', 0), session('restored', 'Restored', messages.length)], cowork: [], code: [], cua: [] },
      activeSessionId: { chat: 'empty', cowork: null, code: null, cua: null },
      messages: { empty: [], restored: messages },
    },
  };
}

export const ms = (v) => `${v.toFixed(1)} ms`;
export const longest = (tasks) => (tasks.length ? `${ms(Math.max(...tasks))} (${tasks.length} over 50 ms)` : 'none over 50 ms');
const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
export function frameFigures(frames) {
  const sorted = [...frames].sort((a, b) => a - b);
  return `${sorted.length}, p50 ${ms(pct(sorted, 50))}, p95 ${ms(pct(sorted, 95))}, max ${ms(sorted[sorted.length - 1])}`;
}

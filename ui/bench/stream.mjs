// Streaming benchmark: 2,000 tokens per second into a conversation of 200
// messages with code and tables, the end of that turn, then the page's
// memory with 2,000 messages.
// Run from ui/ after a build: node bench/stream.mjs [seconds]
import { calls, openPage, serveDist } from '../e2e/harness.mjs';
import { benchBrowser } from './browser.mjs';
import { formatBreakdown, traceStep } from './trace.mjs';

const SECONDS = Number(process.argv[2] ?? 5);
const RATE = 2000;

function conversation(count) {
  const messages = [];
  for (let i = 0; i < count; i++) {
    const t = 1_700_000_000_000 + i * 1000;
    messages.push(
      i % 2 === 0
        ? { id: `u${i}`, role: 'user', content: `Question ${i}: how does part ${i} work?`, timestamp: t }
        : {
            id: `a${i}`,
            role: 'assistant',
            timestamp: t,
            content: `Answer ${i} with **bold** and \`code\`.\n\n\`\`\`ts\nfunction f${i}(x: number) {\n  return x * ${i};\n}\n\`\`\`\n\n| key | value |\n|---|---|\n| a | ${i} |\n| b | ${i * 2} |\n\nA closing paragraph with a [link](https://example.com).`,
          },
    );
  }
  const session = { id: 'bench', mode: 'chat', title: 'Bench', createdAt: 1, updatedAt: 1, messageCount: count, workDir: null, pinned: false };
  return {
    'nalvo-ui': { language: 'en' },
    'nalvo-sessions': { sessions: { chat: [session], cowork: [], code: [], cua: [] }, activeSessionId: { chat: 'bench', cowork: null, code: null, cua: null }, messages: { bench: messages } },
  };
}

async function startTurn(page) {
  await page.waitForSelector('[data-role="assistant"]');
  await page.fill('[data-testid="composer-input"]', 'Stream please');
  await page.press('[data-testid="composer-input"]', 'Enter');
  for (;;) {
    const sid = (await calls(page)).find((c) => c.cmd === 'send_message')?.args.sessionId;
    if (sid) return sid;
    await page.waitForTimeout(20);
  }
}

/** Runs in the page: emits tokens on a 10 ms clock, records frames and long tasks. */
function streamInPage({ seconds, rate, sessionId }) {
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
    const words = ['alpha ', 'beta ', 'gamma ', 'delta ', '**bold** ', '`x` ', 'epsilon.\n\n'];
    const blocks = ['\n```js\nconst v = 1;\nconsole.log(v);\n```\n\n', '\n| a | b |\n|---|---|\n| 1 | 2 |\n\n'];
    const total = seconds * rate;
    let sent = 0;
    const start = performance.now();
    const token = (text) => ({ event: 'sidecar:token', payload: { text, sessionId } });
    const shown = () => {
      const all = document.querySelectorAll('[data-live] .message-content');
      return all.length > 0 && all[all.length - 1].textContent.includes('END-OF-STREAM');
    };
    const timer = setInterval(() => {
      const due = Math.min(total, Math.round(((performance.now() - start) / 1000) * rate));
      const batch = [];
      for (; sent < due; sent++) batch.push(token(sent % 400 === 399 ? blocks[Math.floor(sent / 400) % 2] : words[sent % words.length]));
      if (batch.length) window.__nalvoIpc.dispatch(batch);
      if (sent < total) return;
      clearInterval(timer);
      window.__nalvoIpc.dispatch([token(' END-OF-STREAM')]);
      const emittedAt = performance.now();
      const wait = () => {
        if (!shown()) return requestAnimationFrame(wait);
        running = false;
        done({ frames: frames.slice(1), longTasks, sent: sent + 1, elapsed: performance.now() - start, lagMs: performance.now() - emittedAt, chars: document.querySelectorAll('[data-live] .message-content').length });
      };
      requestAnimationFrame(wait);
    }, 10);
  });
}

/** Runs in the page: ends the turn and records the tasks until it is drawn as a stored message. */
function finishInPage({ sessionId }) {
  return new Promise((done) => {
    const longTasks = [];
    const observer = new PerformanceObserver((list) => list.getEntries().forEach((e) => longTasks.push(e.duration)));
    observer.observe({ type: 'longtask' });
    const start = performance.now();
    window.__nalvoIpc.dispatch([{ event: 'sidecar:complete', payload: { sessionId, usage: { estimatedTokens: 1, contextWindow: 196000 } } }]);
    const wait = () => {
      const last = [...document.querySelectorAll('[data-role="assistant"]')].pop();
      if (document.querySelector('[data-live]') || !last?.textContent.includes('END-OF-STREAM')) return requestAnimationFrame(wait);
      // Seen in a frame's callbacks: drawn once that frame's rendering has run.
      setTimeout(() => {
        const drawnMs = performance.now() - start;
        // Long-task entries arrive after the task; give them a moment.
        setTimeout(() => {
          observer.disconnect();
          done({ drawnMs, longTasks });
        }, 100);
      });
    };
    requestAnimationFrame(wait);
  });
}

const pct = (sortedList, p) => sortedList[Math.min(sortedList.length - 1, Math.floor((p / 100) * sortedList.length))];
const ms = (v) => `${v.toFixed(1)} ms`;

const server = await serveDist();
const browser = await benchBrowser('stream');
try {
  const { page } = await openPage(browser, server.url, { storage: conversation(200) });
  const sessionId = await startTurn(page);
  const r = await page.evaluate(streamInPage, { seconds: SECONDS, rate: RATE, sessionId });
  const frames = [...r.frames].sort((a, b) => a - b);
  console.log(`streaming ${RATE} tokens/s for ${SECONDS} s into 200 messages`);
  console.log(`  frames            ${frames.length}, p50 ${ms(pct(frames, 50))}, p95 ${ms(pct(frames, 95))}, max ${ms(frames[frames.length - 1])}`);
  console.log(`  longest task      ${r.longTasks.length ? ms(Math.max(...r.longTasks)) : 'none over 50 ms'} (${r.longTasks.length} over 50 ms)`);
  console.log(`  sustained         ${Math.round(r.sent / (r.elapsed / 1000))} tokens/s shown (last token on screen ${ms(r.lagMs)} after it arrived)`);
  const stopTrace = await traceStep(page);
  const f = await page.evaluate(finishInPage, { sessionId });
  const where = await stopTrace();
  console.log(`  end of the turn   stored message drawn after ${ms(f.drawnMs)}, longest task ${f.longTasks.length ? ms(Math.max(...f.longTasks)) : 'none over 50 ms'}`);
  console.log(`                    traced: ${formatBreakdown(where)}`);
  await page.close();

  const big = await openPage(browser, server.url, { storage: conversation(2000) });
  await big.page.waitForSelector('[data-role="assistant"]');
  // The older messages are drawn in idle slices after the newest: measure once all are there.
  await big.page.waitForFunction(() => document.querySelectorAll('[data-role]').length >= 2000);
  await big.page.waitForTimeout(500);
  const cdp = await big.page.context().newCDPSession(big.page);
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('Performance.enable');
  const { metrics } = await cdp.send('Performance.getMetrics');
  const heap = metrics.find((m) => m.name === 'JSHeapUsedSize')?.value ?? 0;
  const nodes = metrics.find((m) => m.name === 'Nodes')?.value ?? 0;
  console.log(`memory with 2000 messages: JS heap ${(heap / 1048576).toFixed(1)} MiB, ${nodes} DOM nodes`);
  await big.page.close();
} finally {
  await browser.close();
  await server.close();
}

// Cards benchmark: a turn of 50k characters with 30 tool cards and changes,
// its end, and opening a stored session of 2,000 messages from the sidebar.
// Run from ui/ after a build: node bench/cards.mjs
import { calls, openPage, serveDist } from '../e2e/harness.mjs';
import { benchBrowser } from './browser.mjs';
import { formatBreakdown, traceStep } from './trace.mjs';

const session = (id, title, updatedAt, count) => ({ id, mode: 'chat', title, createdAt: updatedAt, updatedAt, messageCount: count, workDir: null, pinned: false });

function stored(count) {
  const messages = [];
  for (let i = 0; i < count; i++) {
    const t = 1_700_000_000_000 + i * 1000;
    messages.push(
      i % 2 === 0
        ? { id: `u${i}`, role: 'user', content: `Question ${i}`, timestamp: t }
        : {
            id: `a${i}`,
            role: 'assistant',
            timestamp: t,
            content: `Answer ${i} with **bold**.\n\n\`\`\`ts\nconst x${i} = ${i};\n\`\`\`\n`,
            toolCalls: [{ id: `c${i}`, name: 'Read', args: { file_path: `src/f${i}.ts` }, status: 'complete', timestamp: t, textOffset: 0 }],
            toolResults: [{ id: `c${i}`, output: 'ok', isError: false, durationMs: 1, timestamp: t }],
          },
    );
  }
  return messages;
}

/** Runs in the page: a turn of about 50k characters with 30 tool calls, results and changes. */
function turnInPage({ sessionId }) {
  return new Promise((done) => {
    const longTasks = [];
    new PerformanceObserver((list) => list.getEntries().forEach((e) => longTasks.push(e.duration))).observe({ type: 'longtask' });
    const ev = (event, payload) => ({ event, payload: { sessionId, ...payload } });
    const before = Array.from({ length: 200 }, (_, i) => `line ${i}`).join('\n') + '\n';
    const plan = [];
    let chars = 0;
    for (let card = 0; card < 30; card++) {
      for (let k = 0; k < 80; k++) {
        const text = k % 40 === 39 ? '\n\n```js\nconst v = 1;\n```\n\n' : 'word and **bold** text ';
        chars += text.length;
        plan.push([ev('sidecar:token', { text })]);
      }
      const id = `t${card}`;
      plan.push([ev('sidecar:toolCall', { id, name: card % 3 === 0 ? 'Edit' : 'Bash', args: { file_path: `src/f${card}.ts`, command: 'npm test' } })]);
      plan.push([ev('sidecar:toolResult', { id, output: 'ok\n'.repeat(50) })]);
      if (card % 3 === 0) {
        plan.push([ev('sidecar:changeRecorded', { filePath: `/p/src/f${card}.ts`, type: 'edit', before, after: before.replace('line 100', 'line one hundred'), toolCallId: id, stats: { additions: 1, deletions: 1 } })]);
      }
    }
    while (chars < 50_000) {
      plan.push([ev('sidecar:token', { text: 'padding words for the length ' })]);
      chars += 29;
    }
    plan.push([ev('sidecar:token', { text: ' END-OF-TURN' })]);
    let i = 0;
    const start = performance.now();
    const timer = setInterval(() => {
      for (let n = 0; n < 20 && i < plan.length; n++, i++) window.__nalvoIpc.dispatch(plan[i]);
      if (i < plan.length) return;
      clearInterval(timer);
      const wait = () => {
        const live = document.querySelector('[data-live]');
        if (!live || !live.textContent.includes('END-OF-TURN')) return requestAnimationFrame(wait);
        setTimeout(() => done({ longTasks, elapsed: performance.now() - start, cards: document.querySelectorAll('[data-testid="tool-card"]').length, chars }), 100);
      };
      requestAnimationFrame(wait);
    }, 10);
  });
}

function finishInPage({ sessionId }) {
  return new Promise((done) => {
    const longTasks = [];
    const observer = new PerformanceObserver((list) => list.getEntries().forEach((e) => longTasks.push(e.duration)));
    observer.observe({ type: 'longtask' });
    const start = performance.now();
    window.__nalvoIpc.dispatch([{ event: 'sidecar:complete', payload: { sessionId, usage: { estimatedTokens: 1, contextWindow: 196000 } } }]);
    const wait = () => {
      if (document.querySelector('[data-live]')) return requestAnimationFrame(wait);
      // Seen in a frame's callbacks: drawn once that frame's rendering has run.
      setTimeout(() => {
        const drawnMs = performance.now() - start;
        // Long-task entries arrive after the task; give them a moment.
        setTimeout(() => {
          observer.disconnect();
          done({ drawnMs, longTasks });
        }, 150);
      });
    };
    requestAnimationFrame(wait);
  });
}

function openInPage() {
  return new Promise((done) => {
    const longTasks = [];
    const observer = new PerformanceObserver((list) => list.getEntries().forEach((e) => longTasks.push(e.duration)));
    observer.observe({ type: 'longtask' });
    const start = performance.now();
    document.querySelector('[data-session="big"]').click();
    const wait = () => {
      if (!document.body.textContent.includes('Question 1998')) return requestAnimationFrame(wait);
      const shownMs = performance.now() - start;
      setTimeout(() => {
        observer.disconnect();
        done({ shownMs, longTasks });
      }, 150);
    };
    requestAnimationFrame(wait);
  });
}

const longest = (l) => (l.length ? `${Math.max(...l).toFixed(1)} ms (${l.length} over 50 ms)` : 'none over 50 ms');

const server = await serveDist();
const browser = await benchBrowser('cards');
try {
  const storage = {
    'nalvo-ui': { language: 'en' },
    'nalvo-sessions': {
      sessions: { chat: [session('small', 'Small', 2, 0), session('big', 'Big', 1, 2000)], cowork: [], code: [], cua: [] },
      activeSessionId: { chat: 'small', cowork: null, code: null, cua: null },
      messages: { big: stored(2000) },
    },
  };
  const { page } = await openPage(browser, server.url, { storage });
  await page.fill('[data-testid="composer-input"]', 'Go');
  await page.press('[data-testid="composer-input"]', 'Enter');
  let sessionId;
  while (!(sessionId = (await calls(page)).find((c) => c.cmd === 'send_message')?.args.sessionId)) await page.waitForTimeout(20);
  const r = await page.evaluate(turnInPage, { sessionId });
  console.log(`a turn of ${r.chars} characters with ${r.cards} tool cards`);
  console.log(`  streaming         ${r.elapsed.toFixed(0)} ms, longest task ${longest(r.longTasks)}`);
  const stopTrace = await traceStep(page);
  const f = await page.evaluate(finishInPage, { sessionId });
  const where = await stopTrace();
  console.log(`  end of the turn   drawn after ${f.drawnMs.toFixed(1)} ms, longest task ${longest(f.longTasks)}`);
  console.log(`                    traced: ${formatBreakdown(where)}`);
  const stopOpenTrace = await traceStep(page);
  const o = await page.evaluate(openInPage);
  const opened = await stopOpenTrace();
  console.log(`opening a stored session of 2000 messages: shown after ${o.shownMs.toFixed(1)} ms, longest task ${longest(o.longTasks)}`);
  console.log(`                    traced: ${formatBreakdown(opened)}`);
  await page.close();
} finally {
  await browser.close();
  await server.close();
}

// Streaming benchmark: 2,000 tokens per second into a conversation of 200
// messages with code and tables, the end of that turn, then the page's
// memory with 2,000 messages.
// Run from ui/ after a build: node bench/stream.mjs [seconds]
import { finishTurn, frameFigures, longest, ms, pageBench, startTurn } from './page.mjs';
import { formatBreakdown } from './trace.mjs';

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

/** Runs in the page: emits tokens on a 10 ms clock, records frames and long tasks. */
function streamInPage({ seconds, rate, sessionId }) {
  return new Promise((done) => {
    const probe = window.__probe(true);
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
        probe.stop();
        done({ frames: probe.frames.slice(1), longTasks: probe.longTasks, sent: sent + 1, elapsed: performance.now() - start, lagMs: performance.now() - emittedAt, chars: document.querySelectorAll('[data-live] .message-content').length });
      };
      requestAnimationFrame(wait);
    }, 10);
  });
}

await pageBench('stream', async (open) => {
  const page = await open(conversation(200));
  await page.waitForSelector('[data-role="assistant"]');
  const sessionId = await startTurn(page, 'Stream please');
  const r = await page.evaluate(streamInPage, { seconds: SECONDS, rate: RATE, sessionId });
  console.log(`streaming ${RATE} tokens/s for ${SECONDS} s into 200 messages`);
  console.log(`  frames            ${frameFigures(r.frames)}`);
  console.log(`  longest task      ${longest(r.longTasks)}`);
  console.log(`  sustained         ${Math.round(r.sent / (r.elapsed / 1000))} tokens/s shown (last token on screen ${ms(r.lagMs)} after it arrived)`);
  const f = await finishTurn(page, sessionId, 'END-OF-STREAM');
  console.log(`  end of the turn   stored message drawn after ${ms(f.drawnMs)}, longest task ${longest(f.longTasks)}`);
  console.log(`                    traced: ${formatBreakdown(f.where)}`);
  await page.close();

  const big = await open(conversation(2000));
  await big.waitForSelector('[data-role="assistant"]');
  // The older messages are drawn in idle slices after the newest: measure once all are there.
  await big.waitForFunction(() => document.querySelectorAll('[data-role]').length >= 2000);
  await big.waitForTimeout(500);
  const cdp = await big.context().newCDPSession(big);
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('Performance.enable');
  const { metrics } = await cdp.send('Performance.getMetrics');
  const heap = metrics.find((m) => m.name === 'JSHeapUsedSize')?.value ?? 0;
  const nodes = metrics.find((m) => m.name === 'Nodes')?.value ?? 0;
  console.log(`memory with 2000 messages: JS heap ${(heap / 1048576).toFixed(1)} MiB, ${nodes} DOM nodes`);
  await big.close();
});

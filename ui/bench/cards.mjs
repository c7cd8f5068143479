// Cards benchmark: a turn of 50k characters with 30 tool cards and changes,
// its end, and opening a stored session of 2,000 messages from the sidebar;
// then two changes of a 20,000-line file, a small edit and a file written
// anew: the frames of their arrival and how long Full Diff takes for each.
// Run from ui/ after a build: node bench/cards.mjs
import fixtures from '../../tests/fixtures/large-rewrites.js';
import { finishTurn, longest, ms, pageBench, startTurn } from './page.mjs';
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
    const probe = window.__probe();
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
        setTimeout(() => done({ longTasks: probe.longTasks, elapsed: performance.now() - start, cards: document.querySelectorAll('[data-testid="tool-card"]').length, chars }), 100);
      };
      requestAnimationFrame(wait);
    }, 10);
  });
}

function openInPage() {
  return new Promise((done) => {
    const probe = window.__probe();
    const start = performance.now();
    document.querySelector('[data-session="big"]').click();
    const wait = () => {
      if (!document.body.textContent.includes('Question 1998')) return requestAnimationFrame(wait);
      const shownMs = performance.now() - start;
      setTimeout(() => {
        probe.stop();
        done({ shownMs, longTasks: probe.longTasks });
      }, 150);
    };
    requestAnimationFrame(wait);
  });
}

/** Runs in the page: the changes arrive in the live turn, then Full Diff of each in turn, closed again. */
function diffsInPage({ sessionId, changes }) {
  return new Promise((done) => {
    const probe = window.__probe();
    const arrival = performance.now();
    window.__nalvoIpc.dispatch(changes.map((c, i) => ({ event: 'sidecar:changeRecorded', payload: { sessionId, ...c, toolCallId: `d${i}` } })));
    const opened = [];
    let arrivedMs = 0;
    const next = () => {
      const buttons = document.querySelectorAll('[data-live] [data-testid="full-diff"]');
      if (buttons.length < changes.length) return requestAnimationFrame(next);
      if (!arrivedMs) arrivedMs = performance.now() - arrival;
      if (opened.length === changes.length) {
        probe.stop();
        return done({ arrivedMs, opened, longTasks: probe.longTasks });
      }
      const start = performance.now();
      buttons[opened.length].click();
      const shown = () => {
        if (!document.querySelector('[data-testid="diff-modal"]')) return requestAnimationFrame(shown);
        setTimeout(() => {
          opened.push(performance.now() - start);
          document.querySelector('[data-testid="diff-close"]').click();
          requestAnimationFrame(next);
        });
      };
      requestAnimationFrame(shown);
    };
    requestAnimationFrame(next);
  });
}

await pageBench('cards', async (open) => {
  const page = await open({
    'nalvo-ui': { language: 'en' },
    'nalvo-sessions': {
      sessions: { chat: [session('small', 'Small', 2, 0), session('big', 'Big', 1, 2000)], cowork: [], code: [], cua: [] },
      activeSessionId: { chat: 'small', cowork: null, code: null, cua: null },
      messages: { big: stored(2000) },
    },
  });
  const sessionId = await startTurn(page, 'Go');
  const r = await page.evaluate(turnInPage, { sessionId });
  console.log(`a turn of ${r.chars} characters with ${r.cards} tool cards`);
  console.log(`  streaming         ${r.elapsed.toFixed(0)} ms, longest task ${longest(r.longTasks)}`);
  const f = await finishTurn(page, sessionId, 'END-OF-TURN');
  console.log(`  end of the turn   drawn after ${ms(f.drawnMs)}, longest task ${longest(f.longTasks)}`);
  console.log(`                    traced: ${formatBreakdown(f.where)}`);
  const stopOpenTrace = await traceStep(page);
  const o = await page.evaluate(openInPage);
  const opened = await stopOpenTrace();
  console.log(`opening a stored session of 2000 messages: shown after ${ms(o.shownMs)}, longest task ${longest(o.longTasks)}`);
  console.log(`                    traced: ${formatBreakdown(opened)}`);
  await page.close();

  const [rewrite] = fixtures.largeRewrites(1);
  const lines = rewrite.before.split('\n');
  lines.splice(10_000, 3, '  // checked above', '  const seen = new Set();');
  const edit = { filePath: 'src/report/big.js', type: 'edit', before: rewrite.before, after: lines.join('\n'), stats: { additions: 2, deletions: 3 } };
  const diffs = await open({ 'nalvo-ui': { language: 'en' } });
  const diffSession = await startTurn(diffs, 'Change the big files');
  const d = await diffs.evaluate(diffsInPage, { sessionId: diffSession, changes: [edit, rewrite] });
  console.log(`two changes of 20,000-line files (an edit of 3 lines, a file written anew): cards drawn after ${ms(d.arrivedMs)}`);
  console.log(`  Full Diff drawn   the edit after ${ms(d.opened[0])}, the file written anew after ${ms(d.opened[1])}; longest task ${longest(d.longTasks)}`);
  await diffs.close();
});

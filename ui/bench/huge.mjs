// Huge answers: a 20 MiB text arriving as many small tokens, in two shapes
// (one line with no line end, and paragraphs), and the same arriving as one
// token. The figures are the frames while it streams and the longest task.
// Then answers of ordinary size that once held the page (long code, setext
// headings, comment openers, lazy lines, wide tables), each as one token, in
// 40 pieces and as a restored session of 12 of them, next to a short answer
// measured the same way in the same run.
// Run from ui/ after a build: node bench/huge.mjs [MiB] [huge|texts] [name filter]
import { createRequire } from 'node:module';
import { frameFigures, longest, ms, pageBench, startTurn } from './page.mjs';
import { formatBreakdown, traceStep } from './trace.mjs';

const require = createRequire(import.meta.url);
const { renderTexts } = require('../../tests/fixtures/hostile-texts.js');
const { codeAnswers } = require('../../tests/fixtures/real-texts.js');

const MIB = Number(process.argv[2] ?? 20);
const ONLY = process.argv[3];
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

const recipe = (name) => (renderTexts.find((c) => c.name === name) ?? codeAnswers.find((c) => c.name === name)).text;
const TEXTS = [
  ['a short answer (the floor)', () => 'A short answer with **bold** and `code`.'],
  ...['a 20,000-character TypeScript file', 'a Python file of 300 snake_case functions', 'several code blocks between paragraphs'].map((n) => [n, recipe(n)]),
  ['a table of 2,000 rows', () => '| id | name | state | link |\n|---:|---|:-:|---|\n' + Array.from({ length: 2000 }, (_, i) => `| ${i} | item ${i} with **bold** | \`ok\` | [x](https://example.com/${i}) |\n`).join('')],
  ['40 tables of 190 rows', () => Array.from({ length: 40 }, (_, t) => `Table ${t}:\n\n| a | b | c |\n|---|---|---|\n` + Array.from({ length: 190 }, (_, i) => `| ${t}.${i} | *${i}* | x |\n`).join('') + '\n').join('')],
  ['100,000 link definitions between blank lines', () => Array.from({ length: 100_000 }, (_, i) => `[d${i}]: https://example.com/${i}\n\n`).join('')],
  ['a code block of 25,000 characters', () => '```ts\n' + Array.from({ length: 270 }, (_, i) => `export function handler_${i}(req: Request): Promise<Response> { return route(req, "/v${i}"); }\n`).join('') + '```\n'],
  ...['4,000 setext headings', 'setext headings under paragraphs', 'an HTML comment opener on every line', 'lazy quote continuations', 'a 4,000-column table', 'a tight list of 5,000 items', 'a table of 5,000 rows'].map((n) => [n, recipe(n)]),
];

/** Runs in the page: the text as one token, or in `pieces` tokens one a frame; the longest task and frame until the end is drawn. */
function answerInPage({ text, pieces, sessionId }) {
  const marker = ' END-OF-ANSWER';
  const step = Math.ceil(text.length / pieces);
  return new Promise((done) => {
    const probe = window.__probe(true);
    const start = performance.now();
    let sent = 0;
    // Parsed and drawn: nothing waits for the worker or for a frame to be drawn in.
    const shown = () => [...document.querySelectorAll('[data-live] .message-content')].pop()?.textContent.trimEnd().endsWith(marker.trim()) && !document.querySelector('[data-md-pending]');
    const next = () => {
      const last = sent + step >= text.length;
      window.__nalvoIpc.dispatch([{ event: 'sidecar:token', payload: { text: text.slice(sent, sent + step) + (last ? marker : ''), sessionId } }]);
      sent += step;
      if (!last) return requestAnimationFrame(next);
      const wait = () => {
        if (!shown()) return requestAnimationFrame(wait);
        const drawn = performance.now() - start;
        setTimeout(() => {
          probe.stop();
          done({ drawn, frames: probe.frames.slice(1), longTasks: probe.longTasks });
        }, 150);
      };
      requestAnimationFrame(wait);
    };
    next();
  });
}

/** Runs in the page: opens the session of 12 stored answers from the sidebar; the longest task until they are drawn and the page is quiet. */
function restoreInPage() {
  return new Promise((done) => {
    const probe = window.__probe(true);
    const start = performance.now();
    const row = [...document.querySelectorAll('[data-testid="session-row"]')].find((r) => r.textContent.includes('Restored'));
    row.click();
    const wait = () => {
      if (document.querySelectorAll('[data-role="assistant"]').length < 12 || document.querySelector('[data-md-pending]')) return requestAnimationFrame(wait);
      const drawn = performance.now() - start;
      setTimeout(() => {
        probe.stop();
        done({ drawn, frames: probe.frames.slice(1), longTasks: probe.longTasks });
      }, 1000);
    };
    requestAnimationFrame(wait);
  });
}

function restoreStorage(text) {
  const messages = Array.from({ length: 12 }, (_, i) => [
    { id: `u${i}`, role: 'user', content: `Question ${i}`, timestamp: 1_700_000_000_000 + 2 * i },
    // Each its own text, as in a real session: none is drawn from another's parse.
    { id: `a${i}`, role: 'assistant', content: `Answer ${i}:\n\n${text}`, timestamp: 1_700_000_000_001 + 2 * i },
  ]).flat();
  const session = (id, title, count) => ({ id, mode: 'chat', title, createdAt: 1, updatedAt: 1, messageCount: count, workDir: null, pinned: false });
  return {
    'nalvo-ui': { language: 'en' },
    'nalvo-sessions': {
      sessions: { chat: [session('empty', 'Empty', 0), session('restored', 'Restored', messages.length)], cowork: [], code: [], cua: [] },
      activeSessionId: { chat: 'empty', cowork: null, code: null, cua: null },
      messages: { empty: [], restored: messages },
    },
  };
}

const worst = (r) => `longest task ${longest(r.longTasks)}, longest frame ${ms(Math.max(0, ...r.frames))}`;

async function texts(open) {
  console.log('answers of ordinary size, against a short answer in the same run');
  for (const [name, text] of TEXTS) {
    if (process.argv[4] && !name.includes(process.argv[4]) && !name.includes('floor')) continue;
    const t = text();
    console.log(`${name} (${t.length} characters)`);
    for (const pieces of [1, 40]) {
      const page = await open({ 'nalvo-ui': { language: 'en' } });
      const sessionId = await startTurn(page, 'Answer please');
      const stop = await traceStep(page);
      const r = await page.evaluate(answerInPage, { text: t, pieces, sessionId });
      console.log(`  ${pieces === 1 ? 'as one token   ' : 'in 40 pieces   '}  drawn after ${ms(r.drawn)}; ${worst(r)}; the longest task: ${formatBreakdown(await stop())}`);
      await page.close();
    }
    // The test page's storage holds what a session's saved copy may: no more than a few MiB.
    if (t.length > 1 << 20) continue;
    const page = await open(restoreStorage(t));
    const r = await page.evaluate(restoreInPage);
    console.log(`  12 restored        drawn after ${ms(r.drawn)}; ${worst(r)}`);
    await page.close();
  }
}

await pageBench('huge', async (open) => {
  if (ONLY !== 'huge') await texts(open);
  if (ONLY === 'texts') return;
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

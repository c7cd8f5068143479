// Huge answers: a 20 MiB text arriving as many small tokens, in two shapes
// (one line with no line end, and paragraphs), and the same arriving as one
// token. The figures are the frames while it streams and the longest task.
// Then answers of ordinary size that once held the page (long code, setext
// headings, comment openers, lazy lines, wide tables), each as one token, in
// 40 pieces and as a restored session of 12 of them, next to a short answer
// measured the same way in the same run; those found holding the next answer
// are each followed by an ordinary one; and seven answers without a space
// restored, with a key typed meanwhile.
// Run from ui/ after a build: node bench/huge.mjs [MiB] [huge|texts] [name filter]
import { createRequire } from 'node:module';
import { answerInPage, frameFigures, longest, ms, pageBench, restoreInPage, restoreStorage as restoredSession, startTurn } from './page.mjs';
import { formatBreakdown, traceStep } from './trace.mjs';

const require = createRequire(import.meta.url);
const { renderTexts, nestTexts } = require('../../tests/fixtures/hostile-texts.js');
const { codeAnswers } = require('../../tests/fixtures/real-texts.js');
const { UNBROKEN_SIZES, unbrokenText: unbroken } = require('../../tests/fixtures/conversation.js');

const MIB = Number(process.argv[2] ?? 20);
const ONLY = process.argv[3];
const TOKEN = 1024;
// Answers without a space, restored together: the sizes found holding a reload.
const UNBROKEN = [262_000, 700_000];
// The ordinary answer after a costly one: its bold words show it drawn.
const ORDINARY = 'After it, **an ordinary answer** with `code` and a [link](https://example.com).';
const INPUT = '[data-testid="composer-input"]';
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
        // A budget's note may follow the end: the marker is written once, at the end.
        if (!(all.length > 0 && all[all.length - 1].textContent.includes('END-OF-STREAM'))) return requestAnimationFrame(wait);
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
  ...nestTexts().map((c) => [c.name, c.text]),
  ...UNBROKEN.map((n) => [`an answer of ${n.toLocaleString('en')} characters without a space`, () => unbroken(n, 0)]),
];



// The answers found holding the next one, and the floor: each is followed by an ordinary answer.
const COSTLY = new Set(['a short answer (the floor)', '100,000 link definitions between blank lines', ...TEXTS.slice(-nestTexts().length - UNBROKEN.length).map(([n]) => n)]);

// The page's storage of 12 restored answers.
const restoreStorage = (text) => restoredSession(text, 12);

const worst = (r) => `longest task ${longest(r.longTasks)}, longest frame ${ms(Math.max(0, ...r.frames))}`;

/** Runs in the page: the costly answer as one token, and its turn's end; the long tasks from then on are recorded. */
function costlyTurnInPage({ text, sessionId }) {
  window.__after = window.__probe(true);
  window.__nalvoIpc.dispatch([
    { event: 'sidecar:token', payload: { text, sessionId } },
    { event: 'sidecar:complete', payload: { sessionId, usage: { estimatedTokens: 1, contextWindow: 196000 } } },
  ]);
}

/** Runs in the page: the ordinary answer and its turn's end; resolves once it is drawn as Markdown, with the time from its end. */
function ordinaryTurnInPage({ text, sessionId }) {
  return new Promise((done) => {
    const end = performance.now();
    window.__nalvoIpc.dispatch([
      { event: 'sidecar:token', payload: { text, sessionId } },
      { event: 'sidecar:complete', payload: { sessionId, usage: { estimatedTokens: 1, contextWindow: 196000 } } },
    ]);
    const wait = () => {
      const last = [...document.querySelectorAll('[data-role="assistant"]')].pop();
      const drawn = last && [...last.querySelectorAll('strong')].some((s) => s.textContent === 'an ordinary answer') && !last.querySelector('[data-md-pending], [data-plain-text]');
      if (!drawn) return requestAnimationFrame(wait);
      const drawnMs = performance.now() - end;
      setTimeout(() => {
        window.__after.stop();
        done({ drawnMs, frames: window.__after.frames.slice(1), longTasks: window.__after.longTasks });
      }, 150);
    };
    requestAnimationFrame(wait);
  });
}

/** The costly answer, then at once an ordinary one: how long after its end the ordinary one is drawn. */
async function ordinaryAfter(open, text) {
  const page = await open({ 'nalvo-ui': { language: 'en' } });
  const first = await startTurn(page, 'Costly please');
  await page.evaluate(costlyTurnInPage, { text, sessionId: first });
  await page.waitForFunction(() => !document.querySelector('[data-live]'));
  const sessionId = await startTurn(page, 'And an ordinary one');
  const r = await page.evaluate(ordinaryTurnInPage, { text: ORDINARY, sessionId });
  await page.close();
  return r;
}

/** Runs in the page: opens the restored session; resolves once all its answers are drawn, with the longest task on the way. */
function restoreAllInPage(count) {
  return new Promise((done) => {
    const probe = window.__probe(true);
    const start = performance.now();
    [...document.querySelectorAll('[data-testid="session-row"]')].find((r) => r.textContent.includes('Restored')).click();
    const wait = () => {
      if (document.querySelectorAll('[data-role="assistant"]').length < count || document.querySelector('[data-md-pending]')) return requestAnimationFrame(wait);
      const drawn = performance.now() - start;
      setTimeout(() => {
        probe.stop();
        done({ drawn, frames: probe.frames.slice(1), longTasks: probe.longTasks });
      }, 1000);
    };
    requestAnimationFrame(wait);
  });
}

/** Seven answers without a space restored; a key typed into the composer meanwhile, and the time until it shows. */
async function unbrokenRestored(open) {
  const messages = UNBROKEN_SIZES.flatMap((n, i) => [
    { id: `u${i}`, role: 'user', content: `Question ${i}`, timestamp: 1_700_000_000_000 + 2 * i },
    { id: `a${i}`, role: 'assistant', content: unbroken(n, i), timestamp: 1_700_000_000_001 + 2 * i },
  ]);
  const storage = restoreStorage('');
  storage['nalvo-sessions'].messages.restored = messages;
  storage['nalvo-sessions'].sessions.chat[1].messageCount = messages.length;
  const page = await open(storage);
  const drawn = page.evaluate(restoreAllInPage, UNBROKEN_SIZES.length);
  await page.waitForSelector('[data-role="assistant"]');
  const typedAt = Date.now();
  await page.type(INPUT, 'x');
  await page.waitForFunction((sel) => document.querySelector(sel)?.value === 'x', INPUT);
  const typedMs = Date.now() - typedAt;
  const r = await drawn;
  await page.close();
  const chars = UNBROKEN_SIZES.reduce((a, b) => a + b, 0);
  console.log(`seven answers without a space restored (${chars} characters)`);
  console.log(`  drawn after ${ms(r.drawn)}; ${worst(r)}; a key in the composer shown ${ms(typedMs)} after it was typed`);
}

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
      const r = await page.evaluate(answerInPage, { text: t, pieces, sessionId, end: ' END-OF-ANSWER', settleMs: 150 });
      console.log(`  ${pieces === 1 ? 'as one token   ' : 'in 40 pieces   '}  drawn after ${ms(r.drawn)}; ${worst(r)}; the longest task: ${formatBreakdown(await stop())}`);
      await page.close();
    }
    if (COSTLY.has(name)) {
      const after = await ordinaryAfter(open, t);
      console.log(`  then an ordinary answer drawn ${ms(after.drawnMs)} after its end; ${worst(after)}`);
    }
    // The test page's storage holds what a session's saved copy may: no more than a few MiB.
    if (12 * t.length > 3 << 20) continue;
    const page = await open(restoreStorage(t));
    const r = await page.evaluate(restoreInPage, { count: 12, held: false, settleMs: 1000 });
    console.log(`  12 restored        drawn after ${ms(r.drawn)}; ${worst(r)}`);
    await page.close();
  }
}

await pageBench('huge', async (open) => {
  if (ONLY !== 'huge') await texts(open);
  if (ONLY !== 'huge' && (!process.argv[4] || 'without a space'.includes(process.argv[4]))) await unbrokenRestored(open);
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

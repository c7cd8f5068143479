// Typing in the real window: 80 keys are sent through the X server's keyboard
// (XTEST, as `xdotool type` sends them, 40-60 keys per second) into the
// composer, in an empty chat, while a turn streams, and below a long
// conversation. For each key: the time from its press request to the end of
// the first frame that shows it. The press is stamped by the typist on the
// monotonic clock; the page's times (performance.timeOrigin + now, the wall
// clock) are put on the same clock by the difference of the two clocks, read
// back to back by the typist, and checked to fall inside script round trips.
// The end of a frame is the first task after its animation-frame callback:
// the web view paints the frame's damage in the same task.
// Each run is a fresh program on empty storage, signed in. The streams: prose
// with small blocks, a table of 2,000 rows, and a code block of 25,000
// characters, each typed over while it comes.
// Usage (under X, from the checkout): node ui/bench/window-typing.mjs <program> [typist]
// (the GTK program, or the webview program's test build, nalvo-flarecrest-webview-hooked)
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { sleep, waitFor, workFolder } from '../../tests/window/driver.mjs';
import { openSignedIn, startTurn } from './window.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const program = path.resolve(process.argv[2] ?? 'build/native/nalvo-flarecrest');
const typist = path.resolve(process.argv[3] ?? path.join(path.dirname(program), 'bench', 'key_typist'));
const RUNS = Number(process.env.TYPING_RUNS ?? 3);
// TYPING_SLOW=<ms>: also lists each run's keys slower than that (index, shown, press to keydown).
const SLOW = Number(process.env.TYPING_SLOW ?? 0);
// 80 keys; the gaps cycle between 17 and 25 ms (40-60 keys per second).
const TEXT = 'the quick brown fox jumps over the lazy dog while a typist keeps a steady pace o';
const GAPS = '20,17,23,25,19,21,18,24';
const HISTORY_TURNS = 4;
const HISTORY_TOKENS = 6000;

const mono = () => Number(process.hrtime.bigint()) / 1e6; // CLOCK_MONOTONIC, as the typist's

/** Runs in the page: records each key's events and the frames after them. */
const RECORD = `
  const input = document.querySelector('[data-testid="composer-input"]');
  const at = () => performance.timeOrigin + performance.now();
  const rec = (window.__benchTyping = { base: input.value.length, keydowns: [], inputs: [], frames: [] });
  let pending = false;
  input.addEventListener('keydown', () => rec.keydowns.push(at()));
  input.addEventListener('input', () => {
    rec.inputs.push(at());
    if (pending) return;
    pending = true;
    requestAnimationFrame(() => {
      pending = false;
      const f = { start: at(), len: input.value.length - rec.base, end: 0 };
      rec.frames.push(f);
      setTimeout(() => (f.end = at()), 0);
    });
  });
  input.focus();`;

/** Runs in the page: a turn's tokens, 20 per 10 ms (2,000 a second) until stopped. */
const STREAM = `
  const words = ['alpha ', 'beta ', 'gamma ', '**bold** ', '\`x\` ', 'epsilon.\\n\\n'];
  const blocks = ['\\n\`\`\`js\\nconst v = 1;\\nconsole.log(v);\\n\`\`\`\\n\\n', '\\n| a | b |\\n|---|---|\\n| 1 | 2 |\\n\\n'];
  let sent = 0;
  window.__benchStream = setInterval(() => {
    const batch = [];
    for (let k = 0; k < 20; k++, sent++) batch.push({ event: 'sidecar:token', payload: { text: sent % 300 === 299 ? blocks[Math.floor(sent / 300) % 2] : words[sent % words.length] } });
    window.__nalvoIpc.dispatch(batch);
  }, 10);`;

/** Runs in the page: a table of 2,000 rows, a third of a row a token, 20 tokens per 10 ms. */
const STREAM_TABLE = `
  const tokens = ['Here is the table:\\n\\n| id | name | state | link |\\n|---:|---|:-:|---|\\n'];
  for (let i = 0; i < 2000; i++) tokens.push(\`| \${i} | item \${i}\`, \` with **bold** | \\\`ok\\\`\`, \` | [x](https://example.com/\${i}) |\\n\`);
  let at = 0;
  window.__benchStream = setInterval(() => {
    const batch = tokens.slice(at, at + 20).map((text) => ({ event: 'sidecar:token', payload: { text } }));
    at += 20;
    if (batch.length) window.__nalvoIpc.dispatch(batch);
  }, 10);`;

/** Runs in the page: one code block of 25,000 characters, a line a token, one per 10 ms. */
const STREAM_CODE = `
  const tokens = ['The file:\\n\\n\\\`\\\`\\\`ts\\n'];
  for (let i = 0; tokens.join('').length < 25000; i++) tokens.push(\`export function handler_\${i}(req: Request): Promise<Response> { return route(req, "/v\${i}"); }\\n\`);
  let at = 0;
  window.__benchStream = setInterval(() => {
    const batch = tokens.slice(at, at + 1).map((text) => ({ event: 'sidecar:token', payload: { text } }));
    at += 1;
    if (batch.length) window.__nalvoIpc.dispatch(batch);
  }, 10);`;

/** Runs in the page: a whole turn's text at once, then its end. */
const WHOLE_TURN = `
  const [total] = arguments;
  const words = ['alpha ', 'beta ', 'gamma ', '**bold** ', '\`x\` ', 'epsilon.\\n\\n'];
  const blocks = ['\\n\`\`\`js\\nconst v = 1;\\nconsole.log(v);\\n\`\`\`\\n\\n', '\\n| a | b |\\n|---|---|\\n| 1 | 2 |\\n\\n'];
  const batch = [];
  for (let sent = 0; sent < total; sent++) batch.push({ event: 'sidecar:token', payload: { text: sent % 300 === 299 ? blocks[Math.floor(sent / 300) % 2] : words[sent % words.length] } });
  window.__nalvoIpc.dispatch(batch);`;
const COMPLETE = `window.__nalvoIpc.dispatch([{ event: 'sidecar:complete', payload: { usage: { estimatedTokens: 1, contextWindow: 196000 } } }])`;

/** The wall clock less the monotonic one, read back to back. */
function clockOffset() {
  const [m, w] = execFileSync(typist, ['clock'], { encoding: 'utf8' }).trim().split(' ').map(Number);
  return w - m;
}

/**
 * Checks the mapping against round trips: each page time read by a script
 * must fall between the monotonic times before and after its call (within
 * the web view's 1 ms resolution). Gives the worst miss, 0 when inside all.
 */
async function checkMapping(js, offset) {
  let miss = 0;
  for (let i = 0; i < 10; i++) {
    const t0 = mono();
    const page = (await js('return performance.timeOrigin + performance.now()')) - offset;
    const t1 = mono();
    miss = Math.max(miss, t0 - page - 1, page - t1 - 1);
  }
  return miss;
}

/** Types the text with the typist; each key's press and the end of the frame that showed it, on one clock. */
async function typeAndMeasure(session, js) {
  await js(RECORD);
  const win = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Nalvo-Flarecrest$'], { encoding: 'utf8' }).trim().split('\n')[0];
  execFileSync('xdotool', ['windowfocus', '--sync', win]);
  const before = clockOffset();
  const presses = execFileSync(typist, [TEXT, GAPS], { encoding: 'utf8' }).trim().split('\n').map(Number);
  await waitFor('every key drawn', async () => js(`const r = window.__benchTyping; return r.frames.length > 0 && r.frames.at(-1).len >= ${TEXT.length} && r.frames.at(-1).end > 0`), 60000);
  const rec = await js('return window.__benchTyping');
  const after = clockOffset();
  if (rec.inputs.length !== TEXT.length) throw new Error(`${rec.inputs.length} of ${TEXT.length} keys reached the composer`);
  const offset = (before + after) / 2;
  const toMono = (t) => t - offset;
  const keys = presses.map((p, i) => {
    const frame = rec.frames.find((f) => f.len >= i + 1);
    return { shown: toMono(frame.end) - p, keydown: toMono(rec.keydowns[i]) - p, input: rec.inputs[i] - rec.keydowns[i], frame: frame.end - rec.inputs[i] };
  });
  // The clocks' drift over the typing, and how far the mapping misses a round trip.
  return { keys, miss: await checkMapping(js, offset), drift: after - before, rate: (1000 * (presses.length - 1)) / (presses.at(-1) - presses[0]) };
}

/** Empties the composer by sending its text: a turn starts. */
async function send(session, js) {
  const users = await js('return document.querySelectorAll("[data-role=user]").length');
  execFileSync('xdotool', ['key', 'Return']);
  await waitFor('the message to show', async () => (await js('return document.querySelectorAll("[data-role=user]").length')) > users);
  await waitFor('the turn to run', async () => js('return !!document.querySelector("[data-live]")'));
}

async function endTurn(js) {
  await js(COMPLETE);
  await waitFor('the turn to end', async () => !(await js('return !!document.querySelector("[data-live]")')));
}

const cases = { empty: [], streaming: [], table: [], code: [], long: [] };
const checks = [];
for (let run = 0; run < RUNS; run++) {
  const work = workFolder('nalvo-typing-bench-', path.join(here, '../../tests/fixtures/fake-engine.js'));
  const session = await openSignedIn({ program, work });
  try {
    const js = (src, args = []) => session.client.executeScript(src, args);
    await waitFor('the composer', async () => js('return !!document.querySelector("[data-testid=composer-input]")'), 30000);
    await sleep(500);
    // An empty chat: the welcome text above the composer.
    const empty = await typeAndMeasure(session, js);
    cases.empty.push(empty);
    await send(session, js);
    // While a turn streams into the list.
    await js(STREAM);
    await sleep(500);
    const streaming = await typeAndMeasure(session, js);
    cases.streaming.push(streaming);
    await js('clearInterval(window.__benchStream)');
    await endTurn(js);
    for (const [name, stream] of [['table', STREAM_TABLE], ['code', STREAM_CODE]]) {
      execFileSync('xdotool', ['type', '--delay', '20', name]);
      await send(session, js);
      await js(stream);
      await sleep(300);
      cases[name].push(await typeAndMeasure(session, js));
      await js('clearInterval(window.__benchStream)');
      await endTurn(js);
    }
    // A long conversation above: more turns, each of many tokens with code and tables.
    for (let t = 0; t < HISTORY_TURNS; t++) {
      await send(session, js);
      await js(WHOLE_TURN, [HISTORY_TOKENS]);
      await endTurn(js);
      if (t < HISTORY_TURNS - 1) {
        execFileSync('xdotool', ['type', '--delay', '20', 'more']);
        await sleep(200);
      }
    }
    await sleep(1000);
    const nodes = await js('return document.querySelectorAll("*").length');
    const long = await typeAndMeasure(session, js);
    long.nodes = nodes;
    cases.long.push(long);
    checks.push({ nodes });
  } finally {
    await session.close();
  }
}

const quantile = (v, q) => {
  const s = [...v].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};
const ms = (x) => `${x.toFixed(0)} ms`;
const titles = { empty: 'in an empty chat', streaming: 'while prose streams', table: 'while a 2,000-row table streams', code: 'while 25,000 chars of code stream', long: 'below a long conversation' };
const aims = { empty: 17, streaming: 50, table: 100, code: 100, long: 17 };
const all = Object.values(cases).flat();
const rates = all.map((c) => c.rate);
const miss = Math.max(...all.map((c) => c.miss));
console.log(`typing in the window of ${path.basename(program)}: ${TEXT.length} keys through the X server at ${Math.min(...rates).toFixed(0)}-${Math.max(...rates).toFixed(0)} keys/s, ${RUNS} runs from empty storage; key press to the end of the frame that shows it, all runs' keys`);
for (const [name, runs] of Object.entries(cases)) {
  const shown = runs.flatMap((r) => r.keys.map((k) => k.shown));
  const p95 = quantile(shown, 0.95);
  const part = (k) => quantile(runs.flatMap((r) => r.keys.map((x) => x[k])), 0.5).toFixed(1);
  console.log(
    `  ${titles[name].padEnd(26)} p50 ${ms(quantile(shown, 0.5))}, p95 ${ms(p95)} (aim: within ${aims[name]} ms): ${p95 <= aims[name] ? 'met' : 'NOT met'}, max ${ms(Math.max(...shown))}; per run p50 ${runs.map((r) => ms(quantile(r.keys.map((k) => k.shown), 0.5))).join(', ')}`,
  );
  console.log(`  ${''.padEnd(26)} medians: press to keydown ${part('keydown')} ms, keydown to input ${part('input')} ms, input to frame end ${part('frame')} ms`);
  if (SLOW) runs.forEach((r, n) => console.log(`  ${''.padEnd(26)} run ${n + 1}, keys over ${SLOW} ms: ${r.keys.flatMap((k, i) => (k.shown > SLOW ? [`#${i} ${ms(k.shown)} (${ms(k.keydown)} to keydown)`] : [])).join(', ') || 'none'}`));
}
console.log(`  the long conversation: ${checks.map((c) => c.nodes).join(', ')} elements in the page; page times mapped to the monotonic clock ${miss > 0 ? `missing a script round trip by up to ${miss.toFixed(1)} ms` : 'inside every script round trip'}; the clocks drifted ${Math.max(...all.map((c) => Math.abs(c.drift))).toFixed(2)} ms at most over a case`);

// Costly answers in the real window, through the scripted engine: for each
// of the costly texts (a list nested 700 and 1,100 levels by indentation,
// 10,000 small tables, 100,000 link definitions, quotes 40 deep with lists
// indented after their markers, footnote definitions nested by indentation,
// images nested in links, emphasis alternating 2,000 deep, one table row of
// 20,000 columns), and for the table answers of real-texts.js (40 tables of
// 190 rows, 10,000 tiny tables, rows of 5,000 and 20,000 columns) a turn
// streams it in 40 tokens, then a turn answers a short Markdown text. Prints the longest
// frame from the costly turn's start until both answers are drawn (aim:
// none over 250 ms), and how long after the short turn's end its answer is drawn
// as Markdown (aim: 1 s), and where it was parsed (the root element's
// data-markdown-parse: "worker"). The floor: the same short answer after a
// short one, in the same run. The window is signed in, as a user's is.
// Usage (under X, from the checkout): node ui/bench/window-costly.mjs <program> [name filter]
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { sleep, workFolder } from '../../tests/window/driver.mjs';
import { composerShown, openSignedIn } from './window.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const fixtures = path.join(here, '../../tests/fixtures');
const require = createRequire(import.meta.url);
const { costlyTexts } = require('../../tests/fixtures/hostile-texts.js');
const { tableAnswers } = require('../../tests/fixtures/real-texts.js');
const program = path.resolve(process.argv[2] ?? 'build/native/nalvo-flarecrest');
const ONLY = process.argv[3];
const AIM_FRAME = 250;
const AIM_DRAWN = 1000;

/**
 * Runs in the page: times every frame, and notes when the last turn ends
 * and when its answer's Markdown is drawn (its bold words an element, no
 * part of it pending or drawn as written).
 */
const RECORD = `
  const rec = (window.__costly = { gaps: [], on: true, endedAt: -1, drawnAt: -1, allAt: -1, turns: 0 });
  let last = performance.now();
  let live = false;
  const tick = (t) => {
    rec.gaps.push(t - last);
    last = t;
    const nowLive = !!document.querySelector('[data-live]');
    if (live && !nowLive) { rec.turns++; rec.endedAt = t; rec.drawnAt = -1; }
    live = nowLive;
    const answers = document.querySelectorAll('[data-role="assistant"]');
    const a = answers[answers.length - 1];
    if (rec.turns >= 2 && rec.drawnAt < 0 && a && [...a.querySelectorAll('strong')].some((s) => s.textContent === 'an ordinary answer') && !a.querySelector('[data-md-pending], [data-plain-text]')) rec.drawnAt = t;
    if (rec.drawnAt >= 0 && rec.allAt < 0 && !document.querySelector('[data-md-pending]')) rec.allAt = t;
    if (rec.on) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);`;

async function send(client, text) {
  const input = await client.findElement('css selector', '[data-testid="composer-input"]');
  await client.elementSendKeys(Object.values(input)[0], `${text}\uE007`);
}

/** One run: `first` (a message to the scripted engine), then the short answer. */
async function run(first) {
  const work = workFolder('nalvo-costly-bench-', path.join(fixtures, 'scripted-engine.js'));
  for (const f of ['hostile-texts.js', 'real-texts.js']) fs.copyFileSync(path.join(fixtures, f), path.join(work, 'sidecar', f));
  const session = await openSignedIn({ program, work });
  try {
    const { client } = session;
    const js = (src, args = []) => client.executeScript(src, args);
    await composerShown(client);
    await sleep(300);
    await js(RECORD);
    await send(client, first);
    const until = Date.now() + 600_000;
    const waitFor = async (what, cond) => {
      while (!(await js(`return ${cond}`))) {
        if (Date.now() > until) throw new Error(`${first}: ${what} did not come within 10 minutes`);
        await sleep(200);
      }
    };
    await waitFor('the first turn', 'window.__costly.turns >= 1');
    await send(client, 'An ordinary question');
    await waitFor('the short turn', 'window.__costly.turns >= 2');
    await waitFor('the short answer drawn', 'window.__costly.drawnAt >= 0');
    // The frames count until the costly answer is drawn too.
    await waitFor('every answer drawn', 'window.__costly.allAt >= 0');
    const rec = await js('window.__costly.on = false; return window.__costly');
    const parse = await js('return document.documentElement.dataset.markdownParse');
    return { longest: Math.max(...rec.gaps.slice(1)), over: rec.gaps.filter((g) => g > AIM_FRAME).length, frames: rec.gaps.length, drawnMs: rec.drawnAt - rec.endedAt, allMs: rec.allAt - rec.endedAt, parse };
  } finally {
    await session.close();
  }
}

const cases = [{ name: 'a short answer (the floor)', message: 'ordinary' }, ...costlyTexts.map((c, i) => ({ name: c.name, message: `costly ${i + 1}` })), ...tableAnswers.map((c, i) => ({ name: c.name, message: `tables ${i + 1}` }))].filter((c) => !ONLY || c.name.includes(ONLY));
console.log(`costly answers in the window, then a short one (aims: no frame over ${AIM_FRAME} ms, the short answer drawn within ${AIM_DRAWN} ms of its end)`);
for (const c of cases) {
  const r = await run(c.message);
  const ok = r.longest <= AIM_FRAME && r.drawnMs <= AIM_DRAWN && r.parse === 'worker';
  console.log(
    `  ${ok ? 'ok  ' : 'MISS'} ${c.name.padEnd(44)} longest frame ${r.longest.toFixed(0).padStart(5)} ms (${r.over} of ${r.frames} over), short answer drawn ${r.drawnMs.toFixed(0).padStart(5)} ms after its end (everything ${r.allMs.toFixed(0)} ms), parsed in: ${r.parse}`,
  );
}

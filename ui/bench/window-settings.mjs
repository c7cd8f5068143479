// Settings changed in a long conversation, in the real window: the session is
// restored after a restart and drawn to its end, the composer taken, the
// settings dialog opened with Ctrl+, and then, through the X server's pointer
// and keyboard as fast as a user goes on, a theme or language button clicked,
// the dialog closed with Escape and keys typed into the composer once it has
// the focus back (a second button is clicked once the first shows as
// chosen; a held page says both late). The figures:
// from the click to the end of the first frame that shows the first key, and
// to the one that shows them all, and the longest time between two frames
// from the click until then. The floor, in the same run: the same changes in
// the 12-turn conversation of the focus journeys.
// Usage (under X, from the checkout): node ui/bench/window-settings.mjs <program>
// (the GTK program, or the webview program's test build, nalvo-flarecrest-webview-hooked)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { inputWindow, pointerClick, pressKeys, recordingBrowser, sleep, startStandIn, waitFor, workFolder } from '../../tests/window/driver.mjs';
import { openOnStored } from './window.mjs';

const require = createRequire(import.meta.url);
const { storedConversation, storedLongSession, LONG_END } = require('../../tests/fixtures/conversation.js');
const here = path.dirname(fileURLToPath(import.meta.url));
const program = path.resolve(process.argv[2] ?? 'build/native/nalvo-flarecrest');
const engine = path.join(here, '../../tests/fixtures/scripted-engine.js');
const RUNS = Number(process.env.SETTINGS_RUNS ?? 2);
const SHOTS = process.env.SETTINGS_SHOTS;
const TEXT = 'typed on';

// Each change: the buttons clicked, one after the other, and the state it leaves.
const CHANGES = [
  { name: 'dark theme', clicks: ['[data-theme="dark"]'], dark: true, lang: 'zh-CN' },
  { name: 'light theme', clicks: ['[data-theme="light"]'], dark: false, lang: 'zh-CN' },
  { name: 'English', clicks: ['[data-language="en"]'], dark: false, lang: 'en' },
  { name: 'Chinese', clicks: ['[data-language="zh"]'], dark: false, lang: 'zh-CN' },
  { name: 'dark theme and English', clicks: ['[data-theme="dark"]', '[data-language="en"]'], dark: true, lang: 'en' },
  { name: 'light theme and Chinese', clicks: ['[data-theme="light"]', '[data-language="zh"]'], dark: false, lang: 'zh-CN' },
];

/** Runs in the page: from the first click on a choice of the dialog, its frames and the frames that show the composer's keys. */
const RECORD = `
  const input = document.querySelector('[data-testid="composer-input"]');
  const rec = (window.__settingsBench = { click: 0, longest: 0, shown: [], base: input.value.length });
  let last = 0;
  const tick = (now) => {
    if (rec.click) { rec.longest = Math.max(rec.longest, now - Math.max(last, rec.click)); last = now; }
    if (!rec.done) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  document.addEventListener('click', (e) => { if (!rec.click && e.target.closest('[data-theme], [data-language]')) rec.click = performance.now(); }, { capture: true });
  let pending = false;
  input.addEventListener('input', () => {
    if (pending) return;
    pending = true;
    requestAnimationFrame(() => {
      pending = false;
      const len = input.value.length - rec.base;
      // The frame is painted in the task that follows its callbacks.
      setTimeout(() => rec.shown.push([len, performance.now()]), 0);
    });
  });`;

/** The long session's end drawn, and nothing held anywhere: the list as a user leaves it to read. */
async function drawnAndSettled(run, end) {
  await waitFor('the end drawn', () => run('const l = [...document.querySelectorAll("[role=feed] > article .md-doc p")]; return l.some((p) => p.textContent === arguments[0])', [end]), 120000);
  await waitFor('everything drawn', () => run('return !document.querySelector("[data-md-held], [data-md-pending]") && !!document.querySelector("[data-settled]")'), 120000).catch(() => {});
  await sleep(1000);
}

/** One change made as a user makes it, with the keys after it; its figures. */
async function change(run, c) {
  await pointerClick(run.client, '[data-testid="composer-input"]');
  await waitFor('the composer focused', () => run('return document.activeElement?.matches("[data-testid=composer-input]")'));
  pressKeys('ctrl+comma');
  await waitFor('the settings dialog', () => run('return !!document.querySelector("[data-theme]")'));
  await sleep(500);
  const boxes = await run(
    'return arguments[0].map((s) => { const r = document.querySelector(s).getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })',
    [c.clicks],
  );
  await run(RECORD);
  const win = inputWindow();
  execFileSync('xdotool', ['windowfocus', '--sync', win]);
  // A click the window takes while it is held is lost: a second choice waits until the first shows, as the user does.
  for (const [k, [x, y]] of boxes.entries()) {
    if (k > 0) await waitFor('the choice shown', () => run('return document.querySelector(arguments[0]).getAttribute("aria-pressed") === "true"', [c.clicks[k - 1]]));
    execFileSync('xdotool', ['mousemove', '--window', win, String(x), String(y), 'click', '1']);
  }
  // Escape at once, whatever the page is doing; the keys once the composer has
  // the focus back (the dialog gives it back a task after it closes, and a
  // key typed before that goes nowhere), which a held page says late.
  execFileSync('xdotool', ['sleep', '0.1', 'key', 'Escape']);
  await waitFor('the composer focused again', () => run('return document.activeElement?.matches("[data-testid=composer-input]")'), 60000);
  execFileSync('xdotool', ['type', '--delay', '40', TEXT]);
  const rec = await waitFor('the keys shown', async () => {
    const r = await run('return window.__settingsBench');
    return r.click && r.shown.some(([len]) => len >= TEXT.length) ? r : null;
  }, 60000).catch(async (e) => {
    const state = await run('return [!!document.querySelector("[data-theme]"), document.querySelector("[data-testid=composer-input]").value, document.activeElement?.outerHTML.slice(0, 80)]');
    throw new Error(`${c.name}: ${e.message}; dialog open, composer, focus: ${JSON.stringify(state)}`);
  });
  await sleep(300);
  const after = await run('window.__settingsBench.done = true; return [document.documentElement.classList.contains("dark"), document.body.lang, window.__settingsBench.longest, document.querySelector("[data-testid=composer-input]").value]');
  if (after[0] !== c.dark || after[1] !== c.lang) throw new Error(`${c.name}: the page has dark=${after[0]} lang=${after[1]}`);
  if (!after[3].endsWith(TEXT)) throw new Error(`${c.name}: the composer holds ${JSON.stringify(after[3])}`);
  if (SHOTS) execFileSync('import', ['-window', 'root', path.join(SHOTS, `${path.basename(program)}-${c.name.replace(/\W+/g, '-')}.png`)]);
  // The composer emptied for the next change.
  pressKeys('ctrl+a', 'BackSpace');
  await waitFor('the composer emptied', () => run('return document.querySelector("[data-testid=composer-input]").value === ""'));
  return { first: rec.shown[0][1] - rec.click, all: rec.shown.find(([len]) => len >= TEXT.length)[1] - rec.click, longest: after[2] };
}

const standIn = await startStandIn({ immediate: true });
const results = {};
try {
  for (const [name, stored, end] of [
    ['floor (12 turns)', storedConversation(), 'Tell me if a target is still slow.'],
    ['long session (40 turns)', storedLongSession(), LONG_END],
  ]) {
    results[name] = Object.fromEntries(CHANGES.map((c) => [c.name, []]));
    for (let r = 0; r < RUNS; r++) {
      const work = workFolder('nalvo-settings-', engine);
      const session = await openOnStored({ program, work, browser: recordingBrowser(work), standIn, stored });
      const run = Object.assign((script, args = []) => session.client.executeScript(script, args), { client: session.client });
      try {
        await drawnAndSettled(run, end);
        for (const c of CHANGES) results[name][c.name].push(await change(run, c));
      } finally {
        await session.close();
        fs.rmSync(work, { recursive: true, force: true });
      }
    }
  }
} finally {
  standIn.stop();
}

const ms = (v) => `${Math.round(v)} ms`;
const worst = (list, k) => Math.max(...list.map((x) => x[k]));
console.log(`settings changed, then keys typed, in ${path.basename(program)}: from the click to the frame that shows the first key, all ${TEXT.length} keys, and the longest frame from the click; the worst of ${RUNS} runs`);
const [floorName, longName] = Object.keys(results);
for (const c of CHANGES) {
  const f = results[floorName][c.name];
  const l = results[longName][c.name];
  console.log(`  ${c.name.padEnd(24)} ${floorName}: first key ${ms(worst(f, 'first'))}, all ${ms(worst(f, 'all'))}, longest frame ${ms(worst(f, 'longest'))}`);
  console.log(`  ${''.padEnd(24)} ${longName}: first key ${ms(worst(l, 'first'))}, all ${ms(worst(l, 'all'))}, longest frame ${ms(worst(l, 'longest'))}; over the floor: first key ${ms(worst(l, 'first') - worst(f, 'first'))}, longest frame ${ms(worst(l, 'longest') - worst(f, 'longest'))}`);
}

// A long conversation after a restart, in the real window: the stored
// sessions are written, the program ended hard and started again, and the
// figures are how long from the window answering until the end of the last
// answer is drawn in view, and from a press of Home and of End (the X
// server's keyboard, on a message the pointer chose) and a jump of the scroll
// bar's thumb from the top to the bottom in 8 steps until what they bring
// into view is drawn, with how long a part not drawn yet showed on the way;
// and whether the drawn end stays where it is, unchanged, for the 10 s after.
// The long session: 40 turns of code in five languages, whole READMEs,
// tables of 2,000 and 5,000 rows and lists of 3,000 items (conversation.js);
// the floor, in the same run: the 12-turn conversation of the focus journeys;
// three answers of over 310,000 characters each: code, READMEs, tables of
// 2,000 and 5,000 rows, a list of 3,000 items, other scripts (long-session.js);
// and seven answers without a space, of 262,000 to 700,000 characters each.
// RESTORE_CORES=0,1 runs the program pinned to those cores.
// Usage (under X, from the checkout): node ui/bench/window-restore.mjs <program>
// (the GTK program, or the webview program's test build, nalvo-flarecrest-webview-hooked)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { pointerClickAt, pressKeys, recordingBrowser, sleep, startStandIn, waitFor, workFolder } from '../../tests/window/driver.mjs';
import { openOnStored } from './window.mjs';

const require = createRequire(import.meta.url);
const { storedConversation, storedLongSession, LONG_END, storedUnbrokenSession, UNBROKEN_END } = require('../../tests/fixtures/conversation.js');
const { storedLongAnswers, LONG_ANSWERS_END } = require('../../tests/fixtures/long-session.js');
const here = path.dirname(fileURLToPath(import.meta.url));
const program = path.resolve(process.argv[2] ?? 'build/native/nalvo-flarecrest');
const engine = path.join(here, '../../tests/fixtures/scripted-engine.js');
const cores = process.env.RESTORE_CORES;
// The aim: the end on screen within 2 s of the window answering, over the floor.
const AIM_MS = 2000;
// And for the answers without a space: no frame held longer than this.
const FRAME_AIM_MS = 250;
const SHOTS = process.env.RESTORE_SHOTS;

/** Runs in the page: what shows in the list's view. */
const VIEW = `
  if (!window.__restoreFrames) {
    // The longest time between two frames from now on: a long task holds the next frame.
    const rec = (window.__restoreFrames = { longest: 0, last: performance.now() });
    const tick = (now) => { rec.longest = Math.max(rec.longest, now - rec.last); rec.last = now; requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
  }
  window.__restoreView = (end) => {
    const list = document.querySelector('[data-testid="message-list"]');
    if (!list) return { list: false };
    const view = list.getBoundingClientRect();
    const inView = (el) => { const r = el.getBoundingClientRect(); return r.height > 0 && r.bottom > view.top && r.top < view.bottom; };
    // Only what stands in messages in view is read: a box read inside a
    // message off screen has the web view lay out the whole message for it.
    const articles = [...document.querySelectorAll('[role="feed"] > article')];
    const shownArticles = articles.filter(inView);
    const inShown = (selector) => shownArticles.flatMap((a) => [...a.querySelectorAll(selector)]);
    const last = articles.at(-1);
    const lastShown = !!last && shownArticles.includes(last);
    const endP = lastShown ? [...last.querySelectorAll('.md-doc p')].find((p) => p.textContent === end && !p.closest('[data-plain-text]')) : undefined;
    // The end as written, before its parse: the last text of the last answer.
    const walker = lastShown ? document.createTreeWalker(last, NodeFilter.SHOW_TEXT) : null;
    let written = null;
    for (let n = walker?.nextNode(); n; n = walker.nextNode()) if (n.data.includes(end)) written = n.parentElement;
    const heldIn = inShown('[data-md-held]').filter(inView);
    const held = heldIn.length;
    const near = heldIn.filter((h) => h.hasAttribute('data-md-pending')).length;
    const drawn = inShown('.md-group:not([data-md-held])').some(inView);
    const marks = (window.__restoreMarks ??= {});
    const t = Math.round(performance.now());
    if (last && !marks.article) marks.article = t;
    if (last && !marks.parsed && !last.querySelector('[data-plain-text]')) marks.parsed = t;
    if (endP && held === 0 && !marks.end) marks.end = t;
    if (written && inView(written) && !marks.shown) marks.shown = t;
    if (!marks.composer && document.querySelector('[data-testid="composer-input"]')) marks.composer = t;
    // Drawn: the end's paragraph, and nothing in view still waiting to be drawn.
    const endTop = endP ? Math.round(endP.getBoundingClientRect().top - view.top) : null;
    const atEnd = list.scrollHeight - list.scrollTop - list.clientHeight <= 2;
    const heldAll = list.querySelectorAll('[data-md-held]').length;
    return { list: true, end: !!endP && inView(endP) && held === 0, shown: !!written && inView(written), held, heldAll, near, drawn, top: list.scrollTop, endTop, atEnd, marks };
  };`;

/**
 * Runs in the page: records, frame by frame, from now until the view is
 * drawn, when the key came and what showed. What shows is judged by what is
 * hit at points across the list's view, as a look at the screen would: a
 * message whose layout is still skipped paints nothing, and hits only its
 * own box; reading boxes inside it would have the web view lay it out
 * there and then, a cost the frame would not otherwise have.
 */
const WATCH = `
  const rec = (window.__restoreWatch = { key: 0, frames: [], done: 0 });
  document.addEventListener('keydown', () => { if (!rec.key) rec.key = performance.now(); }, { capture: true, once: true });
  const list = document.querySelector('[data-testid="message-list"]');
  const look = () => {
    const view = list.getBoundingClientRect();
    let held = 0, drawn = 0, near = 0;
    for (let i = 0; i < 8; i++) {
      for (const across of [0.3, 0.5, 0.7]) {
        const el = document.elementFromPoint(view.left + view.width * across, view.top + (view.height * (i + 0.5)) / 8);
        if (!el || !list.contains(el)) continue;
        const place = el.closest('[data-md-held]');
        if (place) {
          held++;
          if (place.hasAttribute('data-md-pending')) near++;
        } else if (el.closest('.message-row') && !el.matches('.message-row')) drawn++;
      }
    }
    return { held, drawn: drawn > 0, near };
  };
  // Seen laid out in a frame's callback, it is painted at that frame's end: on screen by the next one.
  let seen = false;
  const tick = (now) => {
    if (rec.key) {
      if (seen) { rec.done = now; return; }
      const v = look();
      rec.frames.push([now, v.held, v.drawn, v.near]);
      seen = v.held === 0 && v.drawn;
    }
    if (performance.now() - (rec.key || now) < 30000) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);`;

// The program pinned to the cores, through a script in its place (the driver starts the program it names).
function writePinned(work) {
  const script = path.join(work, path.basename(program));
  fs.writeFileSync(script, `#!/bin/sh\nexec taskset -c ${cores} ${JSON.stringify(program)} "$@"\n`, { mode: 0o755 });
  return script;
}

/** The session stored, the program restarted on it: how long until its end shows, and Home and End. */
async function measure(name, stored, end, work, browser, standIn) {
  const session = await openOnStored({ program: cores ? writePinned(work) : program, work, browser, standIn, stored });
  const run = (script, args = []) => session.client.executeScript(script, args);
  try {
    // The window answering: the first script the page runs.
    await waitFor('the window to answer', async () => (await run('return document.readyState', [])) !== 'loading', 60000);
    const answered = Date.now();
    await run(VIEW);
    let shownMs = null;
    await waitFor('the end of the last answer drawn in view', async () => {
      const v = await run('return window.__restoreView ? window.__restoreView(arguments[0]) : (() => { throw 1; })()', [end]).catch(async () => {
        await run(VIEW);
        return null;
      });
      if (v?.shown && shownMs === null) shownMs = Date.now() - answered;
      return v?.end;
    }, 120000);
    const endMs = Date.now() - answered;
    const marks = await run('return window.__restoreView(arguments[0]).marks', [end]);
    const longestFrame = await run('return window.__restoreFrames.longest');

    if (SHOTS) execFileSync('import', ['-window', 'root', path.join(SHOTS, `${name}-end.png`)]);
    // It stays: 10 s of looks, four a second, while the rest is drawn.
    const stay = { looks: 0, gone: 0, moved: 0 };
    const at = (await run('return window.__restoreView(arguments[0])', [end])).endTop;
    for (const until = Date.now() + 10_000; Date.now() < until; await sleep(250)) {
      const v = await run('return window.__restoreView(arguments[0])', [end]);
      stay.looks++;
      stay.heldAll = v.heldAll;
      if (!v.end || !v.atEnd) stay.gone++;
      else if (Math.abs(v.endTop - at) > 2) stay.moved++;
    }
    // The longest frame until now: the rest of the session drawn ahead in the 10 s.
    const longestAfter = await run('return window.__restoreFrames.longest');
    // Then a message taken with the pointer, and its keys.
    await sleep(500);
    const box = await run('const r = document.querySelector("[data-testid=message-list]").getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 3]');
    pointerClickAt(box[0], box[1]);
    await waitFor('a message taken', () => run('return document.activeElement?.closest("[role=feed] > article") !== null'), 10000);
    const jumps = {};
    // The scroll bar dragged to the list's middle stands in for a drag: the
    // press on the list that makes the move the user's, then the move.
    const DRAG = 'const l = document.querySelector("[data-testid=message-list]"); l.dispatchEvent(new PointerEvent("pointerdown"));' +
      'window.__restoreWatch.key = performance.now(); l.scrollTop = arguments[1] * (l.scrollHeight - l.clientHeight); window.dispatchEvent(new PointerEvent("pointerup"));';
    // The thumb from the top to the bottom in 8 steps, after Home and End.
    const THUMB = Array.from({ length: 8 }, (_, k) => `scroll bar at ${(k + 1)}/8`);
    // RESTORE_JUMPS=0: the end alone (a build from before the parts it watches).
    for (const key of process.env.RESTORE_JUMPS === '0' ? [] : ['Home', 'End', 'scroll bar at 0/8', ...THUMB]) {
      await run(WATCH, [end]);
      if (key.startsWith('scroll')) await run(DRAG, [end, Number(key.split(' ').at(-1).split('/')[0]) / 8]);
      else pressKeys(key);
      const rec = await waitFor(`${key} drawn`, async () => {
        const r = await run('return window.__restoreWatch');
        return r.done ? r : null;
      }, 60000);
      const blankFrames = rec.frames.filter(([, held]) => held > 0);
      if (process.env.RESTORE_DEBUG) console.log(key, JSON.stringify(rec.frames.map(([t, h, d, n]) => [Math.round(t - rec.key), h, d, n])));
      jumps[key] = { drawnMs: rec.done - rec.key, heldMs: blankFrames.length ? blankFrames.at(-1)[0] - rec.key : 0 };
      if (SHOTS) execFileSync('import', ['-window', 'root', path.join(SHOTS, `${name}-${key.replace(/\W+/g, '-')}.png`)]);
      await sleep(key.startsWith('scroll') ? 300 : 1000);
    }
    delete jumps['scroll bar at 0/8'];
    return { endMs, shownMs, marks, stay, jumps, longestFrame, longestAfter };
  } finally {
    await session.close();
  }
}

const standIn = await startStandIn({ immediate: true });
const results = {};
try {
  for (const [name, stored, end] of [
    ['floor (12 turns)', storedConversation(), 'Tell me if a target is still slow.'],
    ['long session (40 turns)', storedLongSession(), LONG_END],
    ['three answers of over 310,000 characters', storedLongAnswers(), LONG_ANSWERS_END],
    ['seven answers without a space', storedUnbrokenSession(), UNBROKEN_END],
  ]) {
    const work = workFolder('nalvo-restore-', engine);
    const browser = recordingBrowser(work);
    results[name] = await measure(name.split(' ')[0], stored, end, work, browser, standIn);
    fs.rmSync(work, { recursive: true, force: true });
  }
} finally {
  standIn.stop();
}

const ms = (v) => `${Math.round(v)} ms`;
console.log(`restored after a restart, ${path.basename(program)}${cores ? `, pinned to cores ${cores}` : ''}`);
for (const [name, r] of Object.entries(results)) {
  console.log(`  ${name}: end of the last answer on screen ${ms(r.shownMs ?? r.endMs)} after the window answered (as written until its parse comes), drawn ${ms(r.endMs)}`);
  // The page's own clock, from its start: a program whose driver connects late is seen late by the figures above.
  console.log(`    by the page's clock: on screen by ${ms(r.marks.shown ?? r.marks.end)}, drawn by ${ms(r.marks.end)} of its life (seen at the driver's polls); longest frame until then ${ms(r.longestFrame)}`);
  console.log(`    the next 10 s: ${r.stay.looks} looks, ${r.stay.gone} without the drawn end at the bottom, ${r.stay.moved} with it moved; parts still held at the last: ${r.stay.heldAll}`);
  for (const [key, j] of Object.entries(r.jumps)) console.log(`    ${key}: drawn in view ${ms(j.drawnMs)} after the key, a part not drawn in view for ${ms(j.heldMs)}`);
}
const floor = results['floor (12 turns)'];
const long = results['long session (40 turns)'];
const over = long.endMs - floor.endMs;
console.log(`  the long session's end over the floor: ${ms(over)} (aim: within ${AIM_MS} ms${over > AIM_MS ? ', MISSED' : ''})`);
for (const key of Object.keys(long.jumps)) console.log(`  ${key} over the floor: ${ms(long.jumps[key].drawnMs - floor.jumps[key].drawnMs)}`);
const three = results['three answers of over 310,000 characters'];
const threeOver = three.endMs - floor.endMs;
console.log(`  the three long answers: their end over the floor ${ms(threeOver)} (aim: within ${AIM_MS} ms${threeOver > AIM_MS ? ', MISSED' : ''}); the next 10 s: ${three.stay.gone + three.stay.moved ? 'the drawn end gone or moved, MISSED' : 'the drawn end stayed'}`);
for (const key of Object.keys(three.jumps)) console.log(`  three long answers, ${key} over the floor: ${ms(three.jumps[key].drawnMs - floor.jumps[key].drawnMs)}`);
const unbroken = results['seven answers without a space'];
const unbrokenOver = unbroken.endMs - floor.endMs;
console.log(`  the answers without a space: their end over the floor ${ms(unbrokenOver)} (aim: within ${AIM_MS} ms${unbrokenOver > AIM_MS ? ', MISSED' : ''})`);
// The page's clock: the composer in the window, and the longest frame until the rest was drawn ahead too.
const composerMs = unbroken.marks.composer - floor.marks.composer;
console.log(`  the answers without a space: the composer at ${ms(unbroken.marks.composer)} of the page's life, ${ms(composerMs)} over the floor (aim: within ${AIM_MS} ms${composerMs > AIM_MS ? ', MISSED' : ''}); longest frame ${ms(unbroken.longestAfter)} until 10 s after their end (floor ${ms(floor.longestAfter)}; aim: none over ${FRAME_AIM_MS} ms${unbroken.longestAfter > FRAME_AIM_MS ? ', MISSED' : ''})`);

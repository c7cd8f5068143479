// A long conversation restored in the page: 40 turns of code in five
// languages, READMEs, tables of 2,000 and 5,000 rows and lists of 3,000 items
// (conversation.js), against the 12-turn conversation of the focus journeys
// in the same run. The figures: when, of the page's life, the end of the last
// answer is drawn in view; whether it stays there, unchanged, for the next
// 10 s while the rest is drawn; then, 5 s after the restore, the scroll bar's
// thumb dragged from the top to the bottom in 8 steps, Home and End: for each
// step how long until what it brings into view is drawn, and how many frames
// showed a white message area (no drawn content and no "Drawing…" note).
// Run from ui/ after a build: node bench/restore.mjs
import { createRequire } from 'node:module';
import { ms, pageBench } from './page.mjs';

const require = createRequire(import.meta.url);
const { storedConversation, storedLongSession, LONG_END } = require('../../tests/fixtures/conversation.js');
/** The aims: the drawn end within 2 s; each step's content within 100 ms. */
const END_AIM_MS = 2000;
const STEP_AIM_MS = 100;

/** Runs in the page: what the list's view shows. */
function lookInPage() {
  const bare = new Set(['feed-item', 'message-row', 'md-doc', 'md-group']);
  window.__look = (end) => {
    const list = document.querySelector('[data-testid="message-list"]');
    if (!list) return null;
    const view = list.getBoundingClientRect();
    const inView = (el) => {
      const r = el.getBoundingClientRect();
      return r.height > 0 && r.bottom > view.top && r.top < view.bottom;
    };
    const held = [...list.querySelectorAll('[data-md-held]')].filter(inView);
    const notes = held.filter((h) => {
      const n = h.querySelector(':scope > .md-held-note');
      return n && inView(n);
    }).length;
    // Content: a point of the view on an element of a message other than its bare boxes.
    let content = false;
    for (const f of [0.1, 0.3, 0.5, 0.7, 0.9]) {
      const hit = document.elementFromPoint(view.left + view.width / 2, view.top + view.height * f);
      if (!hit || !list.contains(hit) || hit.closest('[data-md-held]')) continue;
      if (hit.closest('article') && ![...hit.classList].some((c) => bare.has(c)) && hit.tagName !== 'ARTICLE') content = true;
    }
    const last = [...document.querySelectorAll('[role="feed"] > article')].at(-1);
    const endP = last && [...last.querySelectorAll('.md-doc p')].find((p) => p.textContent === end && !p.closest('[data-plain-text]'));
    return {
      held: held.length,
      notes,
      content,
      endShown: !!endP && inView(endP) && held.length === 0,
      endTop: endP ? Math.round(endP.getBoundingClientRect().top - view.top) : null,
      atBottom: list.scrollHeight - list.scrollTop - list.clientHeight <= 2,
      allDrawn: !document.querySelector('[data-md-held], [data-md-pending]'),
    };
  };
}

/** Runs in the page: each frame until the end is drawn in view, then 10 s more: when it came, and frames where it was not there or moved. */
function endInPage(end) {
  // Each look is taken once the frame is drawn: a task posted from the frame's callback runs after its rendering.
  const afterFrame = (f) => requestAnimationFrame(() => setTimeout(() => f(performance.now())));
  return new Promise((done) => {
    let first = null;
    let at = null;
    let gone = 0;
    let moved = 0;
    let most = 0;
    let allDrawn = null;
    const tick = (now) => {
      const v = window.__look(end);
      if (v && first === null && v.endShown) {
        first = now;
        at = v.endTop;
      } else if (first !== null) {
        if (!v.endShown || !v.atBottom) gone++;
        else if (Math.abs(v.endTop - at) > 2) {
          moved++;
          most = Math.max(most, Math.abs(v.endTop - at));
        }
        if (allDrawn === null && v.allDrawn) allDrawn = now;
      }
      if (first === null ? now < 120_000 : now - first < 10_000) return afterFrame(tick);
      done({ first, gone, moved, most, allDrawn });
    };
    afterFrame(tick);
  });
}

/** Runs in the page: one jump (`how` moves the list), then each frame until what is in view is drawn: how long, and the white frames. */
function jumpInPage([how, end]) {
  return new Promise((done) => {
    const list = document.querySelector('[data-testid="message-list"]');
    const start = performance.now();
    if (how === 'Home' || how === 'End') list.dispatchEvent(new KeyboardEvent('keydown', { key: how, bubbles: true, cancelable: true }));
    else {
      // The thumb: a press on the list makes the move the user's.
      list.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
      list.scrollTop = how * (list.scrollHeight - list.clientHeight);
      window.dispatchEvent(new PointerEvent('pointerup'));
    }
    let white = 0;
    const afterFrame = (f) => requestAnimationFrame(() => setTimeout(() => f(performance.now())));
    const tick = (now) => {
      const v = window.__look(end);
      if (!v.content && v.notes === 0) white++;
      if (v.content && v.held === 0) return done({ drawnMs: now - start, white });
      if (now - start < 30_000) afterFrame(tick);
      else done({ drawnMs: Infinity, white });
    };
    afterFrame(tick);
  });
}

const STEPS = [...Array.from({ length: 8 }, (_, k) => (k + 1) / 8), 'Home', 'End'];
const stepName = (s) => (typeof s === 'number' ? `thumb at ${Math.round(s * 100)} %` : s);

/** Runs in the page: resolves once the end of the last answer is drawn in view. */
function endDrawnInPage(end) {
  return new Promise((done) => {
    const tick = (now) => (window.__look(end)?.endShown ? done(now) : requestAnimationFrame(tick));
    requestAnimationFrame(tick);
  });
}

async function measure(open, stored, end) {
  let page = await open({ 'nalvo-ui': { language: 'en' }, 'nalvo-sessions': stored });
  await page.evaluate(lookInPage);
  const r = await page.evaluate(endInPage, end);
  await page.close();
  // Again, and 5 s after the end is drawn the thumb goes to the top, then down.
  page = await open({ 'nalvo-ui': { language: 'en' }, 'nalvo-sessions': stored });
  await page.evaluate(lookInPage);
  await page.evaluate(endDrawnInPage, end);
  await page.waitForTimeout(5000);
  const jumps = [];
  for (const s of [0, ...STEPS]) {
    const j = await page.evaluate(jumpInPage, [s, end]);
    if (s !== 0) jumps.push({ step: stepName(s), ...j });
    await page.waitForTimeout(300);
  }
  await page.close();
  return { ...r, jumps };
}

await pageBench('restore', async (open) => {
  const floor = await measure(open, storedConversation(), 'Tell me if a target is still slow.');
  const long = await measure(open, storedLongSession(), LONG_END);
  console.log('restored in the page, against the 12-turn conversation in the same run');
  for (const [name, r] of [['floor (12 turns)', floor], ['long session (40 turns)', long]]) {
    console.log(`  ${name}: end of the last answer drawn in view at ${ms(r.first)} of the page's life; all drawn at ${r.allDrawn === null ? 'not within 10 s' : ms(r.allDrawn)}`);
    console.log(`    the next 10 s: ${r.gone} frames without the end at the bottom, ${r.moved} with it moved by more than 2 px (at most ${r.most} px)`);
    for (const j of r.jumps) console.log(`    ${j.step.padEnd(14)} drawn in view after ${ms(j.drawnMs)}, ${j.white} white frames`);
  }
  const missed = [];
  if (long.first - floor.first > END_AIM_MS) missed.push(`the end ${ms(long.first - floor.first)} over the floor`);
  if (long.gone || long.moved) missed.push('the end did not stay');
  for (const j of long.jumps) if (j.drawnMs > STEP_AIM_MS || j.white) missed.push(`${j.step}: ${ms(j.drawnMs)}, ${j.white} white`);
  console.log(missed.length ? `  missed: ${missed.join('; ')}` : `  the end within ${END_AIM_MS} ms of the floor and stayed; every jump drawn within ${STEP_AIM_MS} ms, no white frame`);
});

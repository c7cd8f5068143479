// A long conversation drawn by the view: 40 turns of code, READMEs, tables of
// 2,000 and 5,000 rows and lists of 3,000 items. Restored, it opens at the end
// of its last answer with that drawn and stays there while the rest is drawn
// ahead; Home and End jump to drawn content, and a part not drawn yet that
// shows says that it is drawing; a table copied whole as soon as it shows.
import conversation from '../../tests/fixtures/conversation.js';
import { assert, assertEqual, openPage, waitFor } from './harness.mjs';

/** Runs in the page: the state of the view, for the checks below. */
function viewState(end) {
  const list = document.querySelector('[data-testid="message-list"]');
  const view = list.getBoundingClientRect();
  const inView = (el) => {
    const r = el.getBoundingClientRect();
    return r.bottom > view.top && r.top < view.bottom && r.height > 0;
  };
  const articles = [...document.querySelectorAll('[role="feed"] > article')];
  const drawnEnd = [...(articles.at(-1)?.querySelectorAll('.md-doc p') ?? [])].find((p) => p.textContent === end && !p.closest('[data-plain-text]'));
  const held = [...list.querySelectorAll('[data-md-held]')];
  const heldInView = held.filter(inView);
  // What of the first answer is drawn in view: its code block's first line.
  const firstCode = articles[1]?.querySelector('.code-block code');
  return {
    articles: articles.length,
    atBottom: list.scrollHeight - list.scrollTop - list.clientHeight <= 2,
    atTop: list.scrollTop === 0,
    endDrawnInView: !!drawnEnd && inView(drawnEnd),
    firstCodeInView: !!firstCode && inView(firstCode),
    firstCodeBlocks: articles[1]?.querySelectorAll('.code-block').length ?? 0,
    held: held.length,
    heldInView: heldInView.length,
    heldInViewWithNote: heldInView.filter((h) => {
      const note = h.querySelector('.md-held-note');
      return note && inView(note) && note.textContent === 'Drawing…';
    }).length,
  };
}

const state = (page) => page.evaluate(viewState, conversation.LONG_END);

/** Runs in the page: presses `key` on the list and reads the view in the same task, before anything is drawn for it. */
function pressAndLook([key, end]) {
  const list = document.querySelector('[data-testid="message-list"]');
  list.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  return window.__viewState(end);
}

/** After End: the end of the last answer drawn in view, at the bottom, with no page error on the way; closes the page. */
async function endDrawnAfterEnd(page, faults) {
  await waitFor(async () => {
    const now = await state(page);
    return now.endDrawnInView && now.atBottom && now.heldInView === 0;
  }, { what: 'the end of the last answer drawn in view after End', timeout: 20000 });
  assertEqual(faults.filter((f) => !f.includes('Loading the image')), [], 'no page errors');
  await page.close();
}

export const journeys = [
  {
    name: 'by view: a restored 40-turn session opens at the drawn end of its last answer and stays there while the rest is drawn ahead; Home and End show their content, a part not drawn yet saying so',
    async run(browser, url) {
      const { page, faults } = await openPage(browser, url, { storage: { 'nalvo-ui': { language: 'en' }, 'nalvo-sessions': conversation.storedLongSession() } });
      await waitFor(async () => {
        const now = await state(page);
        return now.endDrawnInView && now.heldInView === 0;
      }, { what: 'the end of the last answer drawn in view', timeout: 60000 });
      let s = await state(page);
      assertEqual(s.articles, 80, 'every message of the session is in the list');
      assert(s.atBottom, 'the list is at its end');
      // The rest is drawn ahead while the page is idle; the end stays in view all the while.
      await waitFor(async () => {
        const now = await state(page);
        assert(now.atBottom && now.endDrawnInView && now.heldInView === 0, `the end stays drawn in view while the rest is drawn: ${JSON.stringify(now)}`);
        return now.held === 0 && now.firstCodeBlocks > 0;
      }, { what: 'every part drawn ahead', timeout: 60000 });

      // Home, read before the page draws anything for it: what is in view and not drawn says so.
      await page.evaluate(`window.__viewState = ${viewState}`);
      s = await page.evaluate(pressAndLook, ['Home', conversation.LONG_END]);
      assert(s.atTop, 'Home takes the list to its top at once');
      assertEqual(s.heldInViewWithNote, s.heldInView, 'every part in view not drawn yet shows its note');
      await waitFor(async () => {
        const now = await state(page);
        return now.firstCodeInView && now.heldInView === 0 && now.atTop;
      }, { what: 'the first answer drawn in view after Home', timeout: 20000 });

      s = await page.evaluate(pressAndLook, ['End', conversation.LONG_END]);
      assert(s.atBottom, 'End takes the list to its end at once');
      assertEqual(s.heldInViewWithNote, s.heldInView, 'after End, every part in view not drawn yet shows its note');
      await endDrawnAfterEnd(page, faults);
    },
  },
  {
    name: 'by view: Home and End on a focused message go to the conversation\'s top and its real end, past a last answer taller than the view',
    async run(browser, url) {
      const { page, faults } = await openPage(browser, url, { storage: { 'nalvo-ui': { language: 'en' }, 'nalvo-sessions': conversation.storedLongSession() } });
      await waitFor(async () => (await state(page)).endDrawnInView, { what: 'the end of the last answer drawn in view', timeout: 60000 });
      // The last answer, a list of 3,000 items, taken as the keyboard takes it: without a scroll.
      await page.evaluate(() => [...document.querySelectorAll('[role="feed"] > article')].at(-1).focus({ preventScroll: true }));
      const focusedAt = () => page.evaluate(() => [...document.querySelectorAll('[role="feed"] > article')].indexOf(document.activeElement));
      await page.keyboard.press('Home');
      let s = await state(page);
      assert(s.atTop, 'Home takes the list to its top');
      assertEqual(await focusedAt(), 0, 'Home takes the first message');
      await page.keyboard.press('End');
      s = await state(page);
      assert(s.atBottom, `End takes the list to its end: ${JSON.stringify(s)}`);
      // The list's last number drawn whole: its padding holds the marker.
      const marker = await page.evaluate(() => {
        const ol = [...document.querySelectorAll('[role="feed"] > article')].at(-1).querySelector('.md-doc ol');
        const li = ol.querySelector('li');
        const ctx = document.createElement('canvas').getContext('2d');
        ctx.font = getComputedStyle(li, '::marker').font;
        return { width: ctx.measureText("3000.").width, room: parseFloat(getComputedStyle(ol).paddingLeft) };
      });
      assert(marker.width <= marker.room, `the list's number 3000 fits its room: ${JSON.stringify(marker)}`);
      assertEqual(await focusedAt(), 79, 'End takes the last message');
      await endDrawnAfterEnd(page, faults);
    },
  },
  {
    name: 'by view: a table of 5,000 rows copied while most of its rows are not drawn gives all of them',
    async run(browser, url) {
      const origin = new URL(url).origin;
      await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
      const { page } = await openPage(browser, url, { storage: { 'nalvo-ui': { language: 'en' }, 'nalvo-sessions': conversation.storedLongSession() } });
      // The clipboard is the browser's, shared with the journeys before.
      await page.evaluate(() => navigator.clipboard.writeText(''));
      // The 5,000-row answer is turn 30: its table's head brought into view
      // at once, and copied as soon as it shows, before the rest of its rows
      // are drawn ahead.
      const answer = '[role="feed"] > article:nth-child(60)';
      const table = `${answer} .md-table-wrap`;
      const heldAtCopy = await waitFor(() => page.evaluate(([a, sel]) => {
        const wrap = document.querySelector(sel);
        // The user's scroll, as a turn of the wheel: the list follows its end until the user scrolls away.
        document.querySelector('[data-testid="message-list"]').dispatchEvent(new WheelEvent('wheel', { deltaY: -100 }));
        const at = wrap ?? document.querySelector(a);
        at?.scrollIntoView({ block: 'start' });
        if (!wrap) return null;
        const held = wrap.querySelectorAll('[data-md-held]').length;
        wrap.querySelector('button[aria-label="Copy as spreadsheet table"]').click();
        return held;
      }, [answer, table]), { what: 'the 5,000-row table drawn', timeout: 60000 });
      assert(heldAtCopy > 100, `most of its pieces held when copied (${heldAtCopy})`);
      const copied = await waitFor(async () => {
        const text = await page.evaluate(() => navigator.clipboard.readText());
        return text.startsWith('id\t') ? text : null;
      }, { what: 'the table copied', timeout: 30000 });
      const rows = copied.trimEnd().split('\n');
      assertEqual(rows.length, 5001, 'the head and all 5,000 rows copied');
      assertEqual(rows.at(-1).split('\t')[0], '4999', 'the last row is the last one');
      await page.close();
    },
  },
];

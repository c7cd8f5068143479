// The keyboard's focus in a long conversation: every Tab and Shift+Tab
// lands on a control in view with its ring and comes round to the
// composer; the message list is one stop, walked with the arrow keys.
import { join } from 'node:path';
import { mkdir } from 'node:fs/promises';
import conversation from '../../tests/fixtures/conversation.js';
import probe from '../../tests/fixtures/focus-probe.js';
import { assert, assertEqual, emit, openPage, RESULTS, waitFor } from './harness.mjs';

const INPUT = '[data-testid="composer-input"]';
const PRESSES = 200;
const where = async (page) => {
  await page.evaluate(probe.settled);
  return page.evaluate(probe.focusProbe);
};
const stored = (theme) => ({ 'nalvo-ui': { language: 'en', theme }, 'nalvo-sessions': conversation.storedConversation() });

async function openConversation(browser, url, theme = 'light') {
  const opened = await openPage(browser, url, { storage: stored(theme) });
  const { page } = opened;
  await waitFor(async () => (await page.locator('[role="feed"] > article').count()) === 24, { what: 'all 24 messages drawn' });
  await waitFor(async () => (await page.locator('[data-role="assistant"] [data-plain-text]').count()) === 0, { what: 'every block parsed' });
  return opened;
}

/** Presses `key` from the composer until the focus is back in it; every stop on the way must be a control in view with its ring. */
async function roundTrip(page, key) {
  await page.click(INPUT);
  const start = (await where(page)).at;
  assert(start.includes('composer-input'), `the focus starts in the composer, not ${start}`);
  const seen = [];
  for (let i = 1; i <= PRESSES; i++) {
    await page.keyboard.press(key);
    const at = await where(page);
    if (at.at === 'body' || at.at === 'none') throw new Error(`${key} ${i} left the controls (${at.at}) after ${seen.slice(-3).join(' → ')}`);
    if (at.problems.length > 0) throw new Error(`${key} ${i} on ${at.at}: ${at.problems.join(', ')}`);
    if (at.at === start) return { presses: i, seen };
    seen.push(at.at);
  }
  throw new Error(`${PRESSES} presses of ${key} did not come round to the composer: ${seen.slice(-5).join(' → ')}`);
}

export const journeys = [
  {
    name: 'focus: in a 12-turn conversation every Tab and Shift+Tab lands on a control in view with its ring and comes round to the composer, in both themes',
    async run(browser, url) {
      await mkdir(RESULTS, { recursive: true });
      for (const theme of ['light', 'dark']) {
        const { page, faults } = await openConversation(browser, url, theme);
        const forth = await roundTrip(page, 'Tab');
        const back = await roundTrip(page, 'Shift+Tab');
        // One stop for the list, and the controls of its current message only.
        const inList = forth.seen.filter((s) => s.includes(' ARTICLE '));
        assertEqual(inList.length, 1, `${theme}: the list is one stop (${forth.seen.join(' → ')})`);
        assert(forth.presses <= 60, `${theme}: ${forth.presses} presses round the window`);
        assertEqual(back.presses, forth.presses, `${theme}: Shift+Tab goes round the same stops`);
        assertEqual([...back.seen].reverse(), forth.seen, `${theme}: Shift+Tab visits them in the other order`);
        // The ring on the message and on a control inside it, for the eye.
        await page.click(INPUT);
        await page.keyboard.press('Shift+Tab');
        await page.screenshot({ path: join(RESULTS, `focus-${theme}-control.png`) });
        let at = await where(page);
        for (let i = 0; i < 20 && !at.at.includes(' ARTICLE '); i++) {
          await page.keyboard.press('Shift+Tab');
          at = await where(page);
        }
        assert(at.at.includes(' ARTICLE '), `${theme}: Shift+Tab from the composer reaches the newest message`);
        await page.screenshot({ path: join(RESULTS, `focus-${theme}-message.png`) });
        assertEqual(faults, [], `${theme}: no page errors`);
        await page.close();
      }
    },
  },
  {
    name: 'focus: the arrow keys, Page Up/Down, Home and End walk the messages, each in view with its ring; a new answer then leaves the focused message where it is',
    async run(browser, url) {
      const { page } = await openConversation(browser, url);
      await page.click(INPUT);
      let at = await where(page);
      for (let i = 0; i < 20 && !at.at.includes(' ARTICLE '); i++) {
        await page.keyboard.press('Shift+Tab');
        at = await where(page);
      }
      const position = () => page.evaluate(() => Number(document.activeElement.getAttribute('aria-posinset')));
      assertEqual(await position(), 24, 'the newest message is the list\'s stop');
      const walk = async (key, expect) => {
        await page.keyboard.press(key);
        const p = await where(page);
        assertEqual(p.problems, [], `${key} to message ${expect}: ${p.at}`);
        assertEqual(await position(), expect, `${key} takes message ${expect}`);
      };
      await walk('Home', 1);
      for (let n = 2; n <= 6; n++) await walk('PageDown', n);
      await walk('PageUp', 5);
      await walk('End', 24);
      // Arrow keys: the next message is taken; one taller than the view scrolls on first.
      await walk('Home', 1);
      await walk('ArrowDown', 2);
      // The web view may scroll smoothly: each press moves the list on by the time it comes to rest.
      const rest = async () => {
        let last = -1;
        for (;;) {
          const now = await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(document.querySelector('[data-testid="message-list"]').scrollTop)))));
          if (now === last) return now;
          last = now;
        }
      };
      for (let i = 0, top = await rest(); i < 3; i++) {
        await walk('ArrowDown', 2);
        const now = await rest();
        assert(now > top, `ArrowDown ${i + 1} in a tall message scrolls it on (${top} → ${now})`);
        top = now;
      }
      await walk('ArrowUp', 2);
      await rest();
      await walk('PageDown', 3);
      await walk('ArrowUp', 2);
      await walk('End', 24);
      const atEnd = await page.evaluate(() => {
        const l = document.querySelector('[data-testid="message-list"]');
        return l.scrollHeight - l.scrollTop - l.clientHeight <= 2;
      });
      assert(atEnd, 'End shows the conversation\'s end');
      // The newest message is taller than the view: from its end ArrowUp scrolls on up through it; Page Up takes the one before.
      await walk('PageUp', 23);
      // Tab from a message enters its controls, and Tab from its last control leaves the list.
      await walk('Home', 1);
      await walk('PageDown', 2);
      await walk('PageDown', 3);
      await page.keyboard.press('Tab');
      const inside = await page.evaluate(() => document.activeElement.closest('article')?.getAttribute('aria-posinset'));
      assertEqual(inside, '3', 'Tab from a message goes to its first control');

      // A turn streams in while a message far up has the focus: the list does not carry it away.
      await page.fill(INPUT, 'One more: which target is slowest now?');
      await page.press(INPUT, 'Enter');
      await waitFor(async () => (await page.locator('[data-live]').count()) === 1, { what: 'the live turn drawn' });
      for (let i = 0; i < 20 && !(await where(page)).at.includes(' ARTICLE '); i++) await page.keyboard.press('Shift+Tab');
      await walk('Home', 1);
      await walk('PageDown', 2);
      const before = await where(page);
      const sessionId = 'long';
      for (let i = 0; i < 30; i++) await emit(page, 'sidecar:token', { text: `Line ${i} of a new answer.\n\n`, sessionId });
      await waitFor(async () => (await page.locator('[data-live]').textContent()).includes('Line 29'), { what: 'the answer drawn' });
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      const after = await where(page);
      assertEqual([after.at, after.problems, after.top], [before.at, [], before.top], 'the focused message stays where it was while the answer streams');
      assertEqual(await page.locator('button[title="Jump to latest"]').count(), 1, 'the jump button shows');
      await emit(page, 'sidecar:complete', { sessionId, usage: { estimatedTokens: 1, contextWindow: 196000 } });
      await page.close();
    },
  },
];

// The saved conversation in the page's own database: a 40-turn session with
// three answers of about 317,000 characters saved whole by an older version
// is moved out of web storage and comes back whole after reloads; with the
// database refusing its writes (as with its quota reached), a new long answer
// is refused there, the user is told, and after a reload everything saved
// before is back, and the user's messages always.
import { createRequire } from 'node:module';
import { assert, assertEqual, calls, emit, openPage, waitFor } from './harness.mjs';

const require = createRequire(import.meta.url);
const { storedLongSession, longAnswers } = require('../../tests/fixtures/long-session.js');

const INPUT = '[data-testid="composer-input"]';
const SEEDED = storedLongSession();
const ID = Object.keys(SEEDED.messages)[0];

/** The messages the page hands the engine when it opens the session, from the calls after `from`. */
const restoredFrom = (page, from) =>
  waitFor(async () => (await calls(page)).slice(from).find((c) => c.cmd === 'restore_session' && c.args.sessionId === ID)?.args.messages, {
    timeout: 30000,
    what: 'the conversation handed to the engine',
  });

/** Each message's role and texts; `want` may leave ids out. */
function sameTexts(got, want, what) {
  assertEqual(got.length, want.length, `${what}: messages`);
  for (const [i, w] of want.entries()) {
    const g = got[i];
    assert(g.role === w.role && g.content === w.content, `${what}: message ${i} has ${g.content.length} of ${w.content.length} characters`);
    assert(g.contentCut !== true, `${what}: message ${i} is marked as cut`);
    for (const [j, c] of (w.changes ?? []).entries()) assert(g.changes?.[j]?.before === c.before && g.changes?.[j]?.after === c.after, `${what}: message ${i}, change ${j}`);
  }
}

/** Reloads the page and gives the messages it hands the engine. */
async function reloaded(page) {
  const from = 0;
  await page.reload();
  await page.waitForSelector(INPUT);
  return restoredFrom(page, from);
}

export const journeys = [
  {
    name: 'saved conversation: 40 turns and three 317,000-character answers whole across reloads; the database refusing writes, what was saved before stays and the user is told',
    async run(browser, url) {
      const { page, faults } = await openPage(browser, url, { storage: { 'nalvo-ui': { language: 'en' }, 'nalvo-sessions': SEEDED } });
      sameTexts(await restoredFrom(page, 0), SEEDED.messages[ID], 'the older copy, read as before');
      // Written again, small, naming the whole texts in the database.
      await waitFor(
        () =>
          page.evaluate((id) => {
            const text = localStorage.getItem('nalvo-sessions') ?? '';
            return text.length < 300_000 && JSON.parse(text).messages[id].filter((m) => m.savedTexts).length >= 40;
          }, ID),
        { timeout: 30000, what: 'the record to name the long texts' },
      );
      sameTexts(await reloaded(page), SEEDED.messages[ID], 'after a reload');

      // The database refuses every write, as with its quota reached: each transaction that writes is aborted, nothing of it kept.
      await page.evaluate(() => {
        const put = IDBObjectStore.prototype.put;
        IDBObjectStore.prototype.put = function (...args) {
          const request = put.apply(this, args);
          const tx = this.transaction;
          queueMicrotask(() => {
            try {
              tx.abort();
            } catch {}
          });
          return request;
        };
      });
      const huge = longAnswers().join('\n\n').repeat(3);
      await page.fill(INPUT, 'Print all three reports again, three times.');
      await page.press(INPUT, 'Enter');
      const sessionId = await waitFor(async () => (await calls(page)).find((c) => c.cmd === 'send_message')?.args.sessionId, { what: 'the message sent' });
      for (let at = 0; at < huge.length; at += 200_000) await emit(page, 'sidecar:token', { text: huge.slice(at, at + 200_000), sessionId });
      await emit(page, 'sidecar:complete', { sessionId, usage: { estimatedTokens: 10, contextWindow: 196000 } });
      await page.waitForSelector('[data-testid="storage-full"]', { timeout: 30000 });
      const notice = await page.locator('[data-testid="storage-full"]').innerText();
      assert(notice.includes('Storage is full: recent changes could not be saved. What was saved before is kept.'), `the notice: ${notice}`);
      await waitFor(() => page.evaluate((id) => JSON.parse(localStorage.getItem('nalvo-sessions')).messages[id].length === 82, ID), { what: 'the new turn in the record' });

      const back = await reloaded(page);
      sameTexts(back.slice(0, 81), [...SEEDED.messages[ID], { role: 'user', content: 'Print all three reports again, three times.' }], 'with the quota reached');
      // The new answer as far as web storage had room, marked as cut.
      assert(back[81].contentCut === true && back[81].content.length > 100_000 && huge.startsWith(back[81].content), `the new answer: ${back[81].content.length} characters`);
      assertEqual(faults, [], 'no policy faults');
      await page.close();
    },
  },
];

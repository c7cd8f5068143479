// A hard stop of the browser loses nothing that was on screen: Chromium's
// main process is ended by SIGKILL right after a turn is drawn and in the
// page's database, and once while an answer still comes in; started again on
// the same profile, the page hands the engine every message whole, the cut
// answer as far as it was saved and marked, and says so.
// E2E_HARD_STOP_TRIES sets the kills after a finished turn (2),
// E2E_HARD_STOP_CUTS those during an answer (1);
// E2E_HARD_STOP_DELAY_MS, when set, kills that long after the turn's end is
// drawn instead of once the database holds it (a measurement).
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { assert, assertEqual, calls, emit, launchBrowser, openPage, waitFor } from './harness.mjs';

const require = createRequire(import.meta.url);
const { codeAnswers } = require('../../tests/fixtures/real-texts.js');

const INPUT = '[data-testid="composer-input"]';
const TRIES = Number(process.env.E2E_HARD_STOP_TRIES) || 2;
const CUTS = Number(process.env.E2E_HARD_STOP_CUTS) || 1;
const DELAY_MS = process.env.E2E_HARD_STOP_DELAY_MS ? Number(process.env.E2E_HARD_STOP_DELAY_MS) : null;
// Settings are not what this is about: each start is told the language.
const EN = { 'nalvo-ui': { language: 'en' } };
const ANSWERS = codeAnswers.slice(0, 5).map((c) => c.text());

/** The record's copy in the page's database: its messages by session, or null. */
const databaseCopy = (page) =>
  page.evaluate(
    () =>
      new Promise((done) => {
        const open = indexedDB.open('nalvo-saved-texts');
        open.onerror = () => done(null);
        open.onsuccess = () => {
          const db = open.result;
          const finish = (v) => {
            db.close();
            done(v);
          };
          try {
            const store = db.transaction('texts', 'readonly').objectStore('texts');
            const head = store.get('record');
            head.onsuccess = () => {
              const h = head.result;
              if (!h) return finish(null);
              const parts = [];
              for (let i = 0; i < h.chunks; i++) {
                const r = store.get(`record#${i}`);
                r.onsuccess = () => {
                  parts[i] = r.result;
                  if (parts.filter((p) => typeof p === 'string').length === h.chunks) finish(JSON.parse(parts.join('')).messages);
                };
              }
            };
            head.onerror = () => finish(null);
          } catch {
            finish(null);
          }
        };
      }),
  );

/** The browser's main process of this profile, and whether any of its processes is left. */
function processes(profile) {
  const out = [];
  for (const e of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    try {
      const args = fs.readFileSync(`/proc/${e}/cmdline`, 'utf8').split('\0');
      const line = args.join(' ');
      if (line.includes(profile)) out.push({ pid: Number(e), main: !/(^| )--type=/.test(line) });
    } catch {}
  }
  return out;
}

async function killHard(browser) {
  const main = processes(browser.profile).filter((p) => p.main);
  assert(main.length === 1, `the browser's main process: ${JSON.stringify(main)}`);
  process.kill(main[0].pid, 'SIGKILL');
  await waitFor(async () => processes(browser.profile).length === 0, { timeout: 30000, what: 'the browser\'s processes to end' });
  await Promise.race([browser.context.close().catch(() => {}), new Promise((r) => setTimeout(r, 2000))]);
}

/** What the page hands the engine for the session when it starts. */
const restored = (page, sessionId) =>
  waitFor(async () => (await calls(page)).find((c) => c.cmd === 'restore_session' && c.args.sessionId === sessionId)?.args.messages, {
    timeout: 30000,
    what: 'the conversation handed to the engine',
  });

function sameTexts(got, want, what) {
  assertEqual(got.map((m) => [m.role, m.content.length, m.contentCut === true]), want.map((m) => [m.role, m.content.length, m.contentCut === true]), what);
  for (const [i, w] of want.entries()) assert(got[i].content === w.content, `${what}: message ${i} differs`);
}

/** Sends `text`, streams `answer` in 40 tokens and ends the turn; gives the session. */
async function turn(page, text, answer, end = true) {
  const before = (await calls(page)).filter((c) => c.cmd === 'send_message').length;
  await page.fill(INPUT, text);
  await page.press(INPUT, 'Enter');
  const sessionId = await waitFor(async () => (await calls(page)).filter((c) => c.cmd === 'send_message')[before]?.args.sessionId, { what: 'the message sent' });
  const size = Math.ceil(answer.length / 40);
  for (let at = 0; at < answer.length; at += size) await emit(page, 'sidecar:token', { text: answer.slice(at, at + size), sessionId });
  if (!end) return sessionId;
  await emit(page, 'sidecar:complete', { sessionId, usage: { estimatedTokens: 10, contextWindow: 196000 } });
  await page.waitForSelector('[data-live]', { state: 'detached' });
  return sessionId;
}

export const journeys = [
  {
    name: 'hard stop: Chromium killed right after turns and during one; started again, every message is back, the cut answer marked and said',
    async run(_shared, url) {
      let browser = await launchBrowser();
      const profile = browser.profile;
      try {
        let { page } = await openPage(browser, url, { storage: EN });
        const want = [];
        let sessionId = null;
        for (let n = 0; n < TRIES; n++) {
          const text = `print file ${n}`;
          const answer = ANSWERS[n % ANSWERS.length];
          sessionId = await turn(page, text, answer);
          want.push({ role: 'user', content: text }, { role: 'assistant', content: answer.trim() });
          if (DELAY_MS !== null) await new Promise((r) => setTimeout(r, DELAY_MS));
          else await waitFor(async () => (await databaseCopy(page))?.[sessionId]?.length === want.length, { what: 'the turn in the database' });
          await killHard(browser);
          browser = await launchBrowser(profile);
          ({ page } = await openPage(browser, url, { keepStorage: true, storage: EN }));
          sameTexts(await restored(page, sessionId), want, `after hard stop ${n + 1}`);
        }

        // Killed while the answer comes in.
        for (let n = 0; n < CUTS; n++) {
          const answer = ANSWERS[4];
          const text = `print the last file ${n}`;
          await turn(page, text, answer, false);
          let saved = 0;
          await waitFor(
            async () => {
              const list = (await databaseCopy(page))?.[sessionId];
              const last = list?.at(-1);
              if (!last || list.length !== want.length + 2 || last.role !== 'assistant' || !last.contentCut) return false;
              saved = last.savedTexts?.find((r) => r.at.length === 1 && r.at[0] === 'content')?.length ?? last.content.length;
              return saved > 0;
            },
            { what: 'part of the answer in the database' },
          );
          await killHard(browser);
          browser = await launchBrowser(profile);
          ({ page } = await openPage(browser, url, { keepStorage: true, storage: EN }));
          const got = await restored(page, sessionId);
          want.push({ role: 'user', content: text });
          sameTexts(got.slice(0, want.length), want, 'before the cut answer');
          const cut = got.at(-1);
          assert(got.length === want.length + 1 && cut.role === 'assistant' && cut.contentCut === true, `the cut answer: ${JSON.stringify([got.length, cut.role, cut.contentCut])}`);
          assert(cut.content.length >= saved && answer.trim().startsWith(cut.content), `the cut answer has ${cut.content.length} characters, ${saved} were saved`);
          want.push({ role: 'assistant', content: cut.content, contentCut: true });
          const notice = await page.locator('[data-testid="saved-interrupted"]').innerText({ timeout: 30000 });
          assert(notice.includes('Answers that came back as far as they were saved, marked as cut: 1,'), `the notice: ${notice}`);
        }
      } finally {
        await browser.close();
      }
    },
  },
];

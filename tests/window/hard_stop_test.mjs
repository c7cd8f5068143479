// A hard stop loses nothing that was on screen: the program is ended by
// SIGKILL, alone or with every process it started, 200 ms after a settings
// change is shown, right after a turn is drawn and saved, and once while an
// answer is still coming in; the settings come back as changed; after each
// restart every message sent and every answer finished before the kill
// reaches the engine whole, an answer cut by the kill comes back as far as it
// was saved and marked as cut, the page says so, and a message typed into the
// restarted window is answered.
// Usage: node hard_stop_test.mjs <program> <scripted-engine.js> <out-dir>
// HARD_STOP_TRIES sets the number of kills after a finished turn (3),
// HARD_STOP_CUTS the number during an answer (1);
// HARD_STOP_DELAY_MS, when set, kills that long after the turn's end is drawn
// instead of once the database holds it (a measurement, not a check of state).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { checks, journey, openProgram, pointerClick, programWindows, recordingBrowser, signInThroughStandIn, sleep, startStandIn, waitFor, workFolder } from './driver.mjs';

const require = createRequire(import.meta.url);
const [program, engine, outDir] = process.argv.slice(2).map((p) => path.resolve(p));
fs.mkdirSync(outDir, { recursive: true });
const work = workFolder('nalvo-hard-stop-', engine);
fs.copyFileSync(path.join(path.dirname(engine), 'real-texts.js'), path.join(work, 'sidecar', 'real-texts.js'));
const { codeAnswers } = require(path.join(path.dirname(engine), 'real-texts.js'));
const LONG_CODE = codeAnswers.find((c) => c.language === 'ts').text().trim();
const ORDINARY = 'Here is **an ordinary answer** with `code` and a [link](https://example.com).';
const TRIES = Number(process.env.HARD_STOP_TRIES) || 3;
const CUTS = Number(process.env.HARD_STOP_CUTS) || 1;
const DELAY_MS = process.env.HARD_STOP_DELAY_MS ? Number(process.env.HARD_STOP_DELAY_MS) : null;

const engineLog = path.join(work, 'engine-input.log');
const engineLines = () => (fs.existsSync(engineLog) ? fs.readFileSync(engineLog, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);
const until = (what, fn, ms = 60000) => waitFor(what, fn, ms);
const { check, fail, finish } = checks(outDir, 'hard-stop');
const standIn = await startStandIn({ immediate: true });
const browser = recordingBrowser(work);
const start = () =>
  openProgram({ program, work, env: { ...browser.env, NALVO_FAKE_ENGINE_LOG: engineLog, NALVO_SCRIPT_STEP_MS: '60' }, stdio: ['ignore', 'inherit', 'inherit'], logLevel: 'warn' });

// The record's copy in the page's database, as the page left it: its messages by session, or null.
const DATABASE_COPY = `
const done = arguments[arguments.length - 1];
const open = indexedDB.open('nalvo-saved-texts');
open.onerror = () => done(null);
open.onsuccess = () => {
  const db = open.result;
  const fail = () => { db.close(); done(null); };
  try {
    const store = db.transaction('texts', 'readonly').objectStore('texts');
    const head = store.get('record');
    head.onerror = fail;
    head.onsuccess = () => {
      const h = head.result;
      if (!h) return fail();
      const parts = [];
      for (let i = 0; i < h.chunks; i++) {
        const r = store.get('record#' + i);
        r.onsuccess = () => {
          parts[i] = r.result;
          if (parts.filter((p) => typeof p === 'string').length === h.chunks) { db.close(); done(JSON.stringify(JSON.parse(parts.join('')).messages)); }
        };
        r.onerror = fail;
      }
    };
  } catch { fail(); }
};`;
const databaseCopy = async (client) => JSON.parse((await client.executeAsyncScript(DATABASE_COPY, [])) ?? 'null');

const q = (client, selector) => client.executeScript('return document.querySelector(arguments[0]) !== null', [selector]);
// The last two message rows drawn: the user's text, and whether an answer not coming in any more follows it.
const lastExchange = (client) =>
  client.executeScript(
    'const rows = [...document.querySelectorAll("[data-testid=message-list] [data-role]")].slice(-2);' +
      'return rows.length === 2 && rows[0].dataset.role === "user" && rows[1].dataset.role === "assistant" && !rows[1].hasAttribute("data-live") ? rows[0].textContent.trim() : null',
    [],
  );
const liveText = (client) => client.executeScript('const e = document.querySelector("[data-live]"); return e ? e.innerText.length : 0', []);

/** The program's own process and its children, for a kill of the program alone. */
function processesOf(pid) {
  const out = [];
  for (const e of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${e}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(e));
    } catch {}
  }
  return out;
}
const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

/**
 * Ends the program with SIGKILL: alone (its web view's processes and the
 * engine then end by themselves), or with every process of its group at once.
 */
async function hardStop(session, alone) {
  const pid = programWindows()[0]?.pid || session.driver.pid;
  const children = processesOf(pid);
  if (alone) {
    process.kill(pid, 'SIGKILL');
    await until('the processes the program started to end by themselves', async () => !alive(pid) && children.every((c) => !alive(c)), 30000);
  }
  await session.close();
}

let session;
let sessionId = null;
const want = [];
/** The messages the page handed the engine for the session at the start after `from`. */
const restoredAt = (from) =>
  until('the conversation handed to the engine', async () => engineLines().slice(from).find((l) => l.method === 'restoreSession' && l.params.sessionId === sessionId)?.params.messages);

function sameAsWanted(got, what) {
  const brief = (list) => JSON.stringify(list.map((m) => [m.role, m.content.length, m.contentCut === true]));
  if (got.length !== want.length) throw new Error(`${what}: ${brief(got)}, not ${brief(want)}`);
  for (const [i, w] of want.entries()) {
    const g = got[i];
    if (g.role !== w.role || g.content !== w.content || (g.contentCut === true) !== (w.contentCut === true))
      throw new Error(`${what}: message ${i} is ${JSON.stringify([g.role, g.content.length, g.contentCut])}, not ${JSON.stringify([w.role, w.content.length, w.contentCut])}`);
  }
}

/** Types a message as the user does, and waits for the engine to get it. */
async function send(client, text) {
  await until('the composer', async () => (await q(client, '[data-testid="composer-input"]')) && !(await q(client, '[data-testid="sign-in-gate"]')));
  await pointerClick(client, '[data-testid="composer-input"]');
  execFileSync('xdotool', ['type', '--delay', '15', text]);
  execFileSync('xdotool', ['key', 'Return']);
  const line = await until(`the engine to get "${text}"`, async () => engineLines().find((l) => l.method === 'send' && l.params.message === text));
  sessionId ??= line.params.sessionId;
  want.push({ role: 'user', content: text });
}

/** Sends a message and waits for its whole answer to be drawn. */
async function turn(client, text, answer) {
  await send(client, text);
  await until(`the answer to "${text}" drawn`, async () => !(await q(client, '[data-live]')) && (await lastExchange(client)) === text);
  want.push({ role: 'assistant', content: answer });
}

/** Waits until the page's database holds the session's messages as wanted, or as far as `test` says. */
const inDatabase = (client, what, test) =>
  until(what, async () => {
    const copy = await databaseCopy(client);
    return copy && copy[sessionId] && test(copy[sessionId]);
  });

/** The database's copy holds every message wanted, the last one the whole answer. */
function savedWhole(list, answer) {
  const last = list.at(-1);
  if (list.length !== want.length) return false;
  if (last.content === answer) return !last.contentCut;
  return last.savedTexts?.some((r) => r.at.length === 1 && r.at[0] === 'content' && r.length === answer.length && !r.marked);
}

const SETTINGS_BUTTON = '[data-testid="top-bar"] button[title]:last-of-type';
const isDark = (client) => client.executeScript('return document.documentElement.classList.contains("dark")', []);

await journey({ fail, finish }, { open: () => session, standIn }, async () => {
  session = await start();
  await check('signing in', () => signInThroughStandIn(session.client, standIn, browser, session.origin));

  await check('a settings change shown just before a hard stop is back after it', async () => {
    const dark = !(await isDark(session.client));
    await pointerClick(session.client, SETTINGS_BUTTON);
    await pointerClick(session.client, `[data-testid="settings-dialog"] [data-theme="${dark ? 'dark' : 'light'}"]`);
    await until('the theme shown', async () => (await isDark(session.client)) === dark);
    await sleep(200);
    // Every process of the program at once, its web view's too: none of them saves anything after.
    await hardStop(session, false);
    session = await start();
    // Drawn, and a frame after: the theme is the restored settings' own by then.
    await until('the window drawn', () => q(session.client, '[data-testid="top-bar"]'));
    await session.client.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));', []);
    if ((await isDark(session.client)) !== dark) throw new Error(`the theme came back ${dark ? 'light' : 'dark'}: the change was lost`);
  });

  await check(`${TRIES} hard stops, each right after a finished turn: everything is back whole, and the message typed after each restart is answered`, async () => {
    await turn(session.client, 'ordinary first', ORDINARY);
    for (let n = 0; n < TRIES; n++) {
      const [text, answer] = n % 2 === 0 ? [`longcode ${n}`, LONG_CODE] : [`ordinary ${n}`, ORDINARY];
      await turn(session.client, text, answer);
      if (DELAY_MS !== null) await sleep(DELAY_MS);
      else if (process.env.HARD_STOP_MEASURE) {
        const drawn = Date.now();
        await inDatabase(session.client, 'the turn in the database', (list) => savedWhole(list, answer));
        console.log(`measured: turn ${n + 1} in the database ${Date.now() - drawn} ms after its end was drawn`);
      } else {
        await inDatabase(session.client, 'the turn in the database', (list) => savedWhole(list, answer));
      }
      await hardStop(session, n % 2 === 0);
      const from = engineLines().length;
      session = await start();
      sameAsWanted(await restoredAt(from), `after hard stop ${n + 1}`);
      if (n === 0) execFileSync('import', ['-window', 'root', path.join(outDir, 'hard-stop-restarted.png')]);
      // The restarted window answers what is typed into it.
      await turn(session.client, `ordinary after ${n + 1}`, ORDINARY);
    }
  });

  await check(`${CUTS} hard stops while an answer comes in: it comes back as far as it was saved, marked as cut, the page says so, and the next message is answered`, async () => {
    for (let n = 0; n < CUTS; n++) await cutTurn(n);
  });

  async function cutTurn(n) {
    const { client } = session;
    await send(client, `longcode cut ${n}`);
    let saved = 0;
    await until('a good part of the answer drawn', async () => (await liveText(client)) > 2000);
    await inDatabase(client, 'part of the answer in the database', (list) => {
      const last = list.at(-1);
      if (list.length !== want.length + 1 || last.role !== 'assistant' || !last.contentCut) return false;
      saved = last.savedTexts?.find((r) => r.at.length === 1 && r.at[0] === 'content')?.length ?? last.content.length;
      return saved > 0;
    });
    await hardStop(session, n % 2 === 0);
    const from = engineLines().length;
    session = await start();
    const got = await restoredAt(from);
    const cut = got.at(-1);
    if (got.length !== want.length + 1 || cut.role !== 'assistant') throw new Error(`${got.length} messages, the last ${cut?.role}`);
    if (cut.contentCut !== true) throw new Error('the cut answer is not marked as cut');
    if (cut.content.length < saved || !LONG_CODE.startsWith(cut.content)) throw new Error(`the cut answer: ${cut.content.length} characters, ${saved} were saved`);
    sameAsWanted(got.slice(0, -1), 'before the cut answer');
    want.push({ role: 'assistant', content: cut.content, contentCut: true });
    await until('the page to say an answer was cut', () => q(session.client, '[data-testid="saved-interrupted"]'));
    execFileSync('import', ['-window', 'root', path.join(outDir, 'hard-stop-cut.png')]);
    await turn(session.client, `ordinary after cut ${n + 1}`, ORDINARY);
  }
});

// The saved conversation across restarts of the program, in its real window:
// a 40-turn session (code in five languages, READMEs, tables of 2,000 and
// 5,000 rows, a list of 3,000 items, three answers of about 317,000
// characters) saved whole in web storage, as an older version saved it, is
// read as before and its long texts are moved into the page's database;
// three more turns of the scripted engine answer with about 317,000
// characters each; the user restarts the program from the page: all 86
// messages come back character for character, as the page hands them to the
// engine at its start.
// Usage: node saved_conversation_test.mjs <program> <scripted-engine.js> <out-dir>
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { checks, openProgram, programWindows, recordingBrowser, seedStoredSessions, signInThroughStandIn, sleep, startStandIn, typeInto, waitFor, workFolder } from './driver.mjs';

const require = createRequire(import.meta.url);
const [program, engine, outDir] = process.argv.slice(2).map((p) => path.resolve(p));
fs.mkdirSync(outDir, { recursive: true });
const work = workFolder('nalvo-saved-', engine);
for (const f of ['long-session.js', 'real-texts.js', 'hostile-texts.js']) fs.copyFileSync(path.join(path.dirname(engine), f), path.join(work, 'sidecar', f));
const { storedLongSession, longAnswers } = require(path.join(path.dirname(engine), 'long-session.js'));
const engineLog = path.join(work, 'engine-input.log');
const engineLines = () => (fs.existsSync(engineLog) ? fs.readFileSync(engineLog, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);

const until = (what, fn, ms = 30000) => waitFor(what, fn, ms);
const { check, fail, finish } = checks(outDir, 'saved-conversation');
const standIn = await startStandIn({ immediate: true });
const browser = recordingBrowser(work);
const start = () =>
  openProgram({ program, work, env: { ...browser.env, NALVO_FAKE_ENGINE_LOG: engineLog, NALVO_SCRIPT_STEP_MS: '30' }, stdio: ['ignore', 'inherit', 'inherit'], logLevel: 'warn' });

const SEEDED = storedLongSession();
const ID = Object.keys(SEEDED.messages)[0];
const ANSWERS = longAnswers();
const record = (client) => client.executeScript('return localStorage.getItem("nalvo-sessions")', []);

/** The messages the page handed the engine at a start, from the log lines after `from`. */
const restoredAt = (from) =>
  until('the conversation handed to the engine', async () => engineLines().slice(from).find((l) => l.method === 'restoreSession' && l.params.sessionId === ID)?.params.messages, 60000);

/** Where two message lists first differ: null when every message's texts are the same, character for character. */
function firstDifference(got, want) {
  if (got.length !== want.length) return `${got.length} messages, not ${want.length}: the last ${JSON.stringify(got.slice(-7).map((m) => [m.id, m.role, m.content.length]))}`;
  for (const [i, w] of want.entries()) {
    const g = got[i];
    if (g.id !== w.id && w.id !== undefined) return `message ${i}: id ${g.id}, not ${w.id}`;
    if (g.role !== w.role) return `message ${i}: role ${g.role}`;
    if (g.content !== w.content) {
      let at = 0;
      while (at < w.content.length && g.content[at] === w.content[at]) at++;
      return `message ${i}: ${g.content.length} characters, not ${w.content.length}, the first difference at ${at}`;
    }
    if (g.contentCut) return `message ${i} is marked as cut`;
    for (const [j, c] of (w.changes ?? []).entries()) {
      if (g.changes?.[j]?.before !== c.before || g.changes?.[j]?.after !== c.after) return `message ${i}: change ${j} is not whole`;
    }
  }
  return null;
}

let session;
let restarted = null;
try {
  session = await start();
  await check('signing in', () => signInThroughStandIn(session.client, standIn, browser, session.origin));

  await check('a 40-turn session saved whole in web storage by an older version comes back whole, and its long texts go to the database', async () => {
    await seedStoredSessions(session.client, work, JSON.stringify(SEEDED), 'Report kit');
    await session.close();
    const from = engineLines().length;
    session = await start();
    const difference = firstDifference(await restoredAt(from), SEEDED.messages[ID]);
    if (difference) throw new Error(difference);
    // Written again as a small record naming the long texts.
    await until('the record to name the long texts', async () => {
      const text = await record(session.client);
      return text && text.length < 300_000 && JSON.parse(text).messages[ID].filter((m) => m.savedTexts).length >= 40;
    });
  });

  await check('three turns answering about 317,000 characters each, then a restart from the page: all 86 messages come back whole', async () => {
    const { client } = session;
    const q = (selector) => client.executeScript('return document.querySelector(arguments[0]) !== null', [selector]);
    await until('the gate to open again', async () => (await q('[data-testid="composer-input"]')) && !(await q('[data-testid="sign-in-gate"]')));
    for (const n of [0, 1, 2]) {
      await typeInto(client, '[data-testid="composer-input"]', `longanswer ${n}`);
      await until(`the engine to get longanswer ${n}`, async () => engineLines().some((l) => l.method === 'send' && l.params.message === `longanswer ${n}`));
      // Over when its answer is in the saved record.
      await until(`the end of turn ${n + 1}`, async () => {
        const messages = JSON.parse(await record(client)).messages[ID];
        return messages.length === 82 + 2 * n && messages.at(-1).role === 'assistant' && !(await q('[data-live]'));
      }, 120000);
    }
    // Saved: the record names the three answers at their whole lengths, and it is on disk.
    let last;
    await until('the record to name the three answers', async () => {
      const messages = JSON.parse(await record(client)).messages[ID];
      const named = messages.slice(-6).filter((m) => m.role === 'assistant').map((m) => m.savedTexts?.find((r) => r.at.length === 1 && r.at[0] === 'content'));
      if (named.length !== 3 || named.some((r, i) => r?.length !== ANSWERS[i].trim().length)) return false;
      last = named[2].key;
      return true;
    }, 60000);
    execFileSync('import', ['-window', 'root', path.join(outDir, 'saved-before-restart.png')]);
    // Restarted from the page, as the user restarts it: the new instance is no
    // child of ours, and hands its page's conversation to its engine.
    const from = engineLines().length;
    const old = programWindows().map((w) => w.pid);
    await Promise.race([session.call('restart_app', {}).catch(() => null), sleep(20000)]);
    const fresh = await until('the new instance\'s window', async () => programWindows().find((w) => !old.includes(w.pid)), 60000);
    restarted = fresh.pid;
    const want = [
      ...SEEDED.messages[ID],
      ...ANSWERS.flatMap((a, n) => [
        { role: 'user', content: `longanswer ${n}` },
        { role: 'assistant', content: a.trim() },
      ]),
    ];
    const got = await restoredAt(from);
    const difference = firstDifference(got, want);
    if (difference) throw new Error(difference);
    execFileSync('import', ['-window', 'root', path.join(outDir, 'saved-after-restart.png')]);
  });
} catch (e) {
  fail('session', e);
} finally {
  if (session) await session.close();
  if (restarted) {
    try {
      process.kill(restarted, 'SIGKILL');
    } catch {}
    await waitFor('the windows to go', async () => programWindows().length === 0, 10000).catch(() => {});
  }
  standIn.stop();
}

finish();

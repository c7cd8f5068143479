// The keyboard's focus and hidden characters in the real window, with the X
// server's pointer and keyboard: signed in, Tab goes round every control of
// the window and Shift+Tab back, never leaving the page for the window
// around it; in a conversation of twelve turns every stop is a control in
// view with its ring, the list is one stop, and both keys come round to the
// composer, in the light and the dark theme; a working folder whose name holds a right-to-left override and
// a zero-width space, and a branch with an override, show them as marks in
// the folder button.
// Usage: node focus_test.mjs <program> <scripted-engine.js> <out-dir>
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { checks, journey, openProgram, pointerClick, pointerClickAt, pressKeys, recordingBrowser, seedStoredSessions, signInThroughStandIn, sleep, startStandIn, waitFor, workFolder } from './driver.mjs';

const require = createRequire(import.meta.url);
const { storedConversation } = require('../fixtures/conversation.js');
const { focusProbe, settled } = require('../fixtures/focus-probe.js');

const [program, engine, outDir] = process.argv.slice(2).map((p) => path.resolve(p));
fs.mkdirSync(outDir, { recursive: true });
const work = workFolder('nalvo-focus-', engine);
const until = (what, fn, ms) => waitFor(what, fn, ms);
const { check, fail, finish } = checks(outDir, 'focus');

// A real folder with the hidden characters in its name: on screen it would read "…exe.jpg" unmarked.
const folder = path.join(work, 'projects', '\u202Egpj\u200B.exe');
fs.mkdirSync(folder, { recursive: true });
const BRANCH = 'fix/\u202Egnp.exe';
const stored = () => {
  const session = { id: 'hidden', mode: 'code', title: 'A folder with hidden characters', createdAt: 1000, updatedAt: 2000, messageCount: 0, workDir: folder, pinned: false };
  const talk = storedConversation();
  return {
    sessions: { ...talk.sessions, code: [session] },
    activeSessionId: { ...talk.activeSessionId, code: 'hidden' },
    messages: talk.messages,
  };
};

// Where the focus is: a number of its own for each element reached (the same element keeps its number), "body" or "none".
const FOCUS_AT =
  'const a = document.activeElement; if (!a) return "none"; if (a === document.body || a === document.documentElement) return "body";' +
  'const ids = (window.__focusIds ??= new WeakMap()); if (!ids.has(a)) { window.__focusCount = (window.__focusCount ?? 0) + 1; ids.set(a, window.__focusCount); }' +
  'return ids.get(a) + " " + a.tagName + " " + (a.getAttribute("data-testid") || a.getAttribute("data-mode") || a.getAttribute("title") || a.textContent.trim().slice(0, 24))';

const env = { NALVO_SCRIPT_BRANCH: BRANCH, NALVO_SCRIPT_STEP_MS: '30' };
const standIn = await startStandIn({ immediate: true });
const browser = recordingBrowser(work);
const start = () => openProgram({ program, work, env: { ...env, ...browser.env }, stdio: ['ignore', 'inherit', 'inherit'], logLevel: 'warn' });
let session;
await journey({ fail, finish }, { open: () => session, standIn }, async () => {
  session = await start();
  await check('signing in', () => signInThroughStandIn(session.client, standIn, browser, session.origin));
  // The stored sessions are read at start: written, on disk, then a restart (ended hard, so the page writes nothing over them).
  await seedStoredSessions(session.client, work, JSON.stringify(stored()), 'A folder with hidden characters');
  await session.close();
  session = await start();
  const run = (script, args = []) => session.client.executeScript(script, args);
  // Signed in again from the stored token: the account at the sidebar's foot, the gate gone.
  await until('the gate to open again', () => run('return document.querySelector(\'[data-testid="account-foot"]\') !== null && document.querySelector(\'[data-testid="sign-in-gate"]\') === null'));
  if (!(await run('return (localStorage.getItem("nalvo-sessions") || "").includes("hidden")'))) throw new Error('the stored session did not survive the restart');

  await check('a folder and a branch with hidden characters show them as marks in the folder button and its tooltip', async () => {
    await pointerClick(session.client, '[data-mode="code"]');
    const marks = (where) => run('return [...document.querySelectorAll(arguments[0] + " [data-control]")].map((m) => m.dataset.control)', [where]);
    await until('the branch from the engine', async () => (await marks('[data-testid="workdir-branch"]')).length > 0);
    const name = await marks('[data-testid="workdir-name"]');
    if (JSON.stringify(name) !== JSON.stringify(['U+202E', 'U+200B'])) throw new Error(`marks in the folder button: ${JSON.stringify(name)}`);
    const branch = await marks('[data-testid="workdir-branch"]');
    if (JSON.stringify(branch) !== JSON.stringify(['U+202E'])) throw new Error(`marks in the branch: ${JSON.stringify(branch)}`);
    const tooltip = await run('return document.querySelector(\'[data-testid="workdir-selector"] > button\').title');
    if (tooltip !== folder.replace('\u202E', '[U+202E]').replace('\u200B', '[U+200B]')) throw new Error(`the tooltip: ${JSON.stringify(tooltip)}`);
    const group = await marks('[data-testid="session-group"] button');
    if (JSON.stringify(group) !== JSON.stringify(['U+202E', 'U+200B'])) throw new Error(`marks in the sidebar group: ${JSON.stringify(group)}`);
    // The GTK 4 web view draws its frame on the screen a moment after the page has it.
    await sleep(1000);
    execFileSync('import', ['-window', 'root', path.join(outDir, 'focus-hidden-folder.png')]);
  });

  await check('Tab goes round every control and comes back to the first; Shift+Tab from the first goes to the last', async () => {
    // Into the composer with the pointer, then only keys.
    await pointerClick(session.client, '[data-testid="composer-input"]');
    await until('the focus in the composer', async () => (await run(FOCUS_AT)).includes('composer-input'));
    const start = await run(FOCUS_AT);
    // A key reaches the page a moment after the X server has it: each press is waited for until the focus moves.
    const press = async (key) => {
      const from = await run(FOCUS_AT);
      pressKeys(key);
      return until(`${key} to move the focus from ${from}`, async () => {
        const now = await run(FOCUS_AT);
        return now !== from ? now : null;
      }, 5000);
    };
    const seen = [start];
    // Round the window once (back at the composer), then on to the first control.
    for (let i = 0; i < 120; i++) {
      const at = await press('Tab');
      if (at === 'body' || at === 'none') throw new Error(`Tab ${i + 1} left the controls (${at}) after ${seen.slice(-3).join(' → ')}`);
      seen.push(at);
      if (at === start) break;
    }
    if (seen.at(-1) !== start) throw new Error(`120 presses did not come round: ${seen.slice(-5).join(' → ')}`);
    const round = seen.length - 1;
    if (round < 12) throw new Error(`only ${round} stops: ${seen.join(' → ')}`);
    // The first control: the one Tab gives on the top bar's first mode, which is reached right after the last.
    const first = seen.find((s) => s.endsWith(' BUTTON cowork'));
    if (!first) throw new Error(`the top bar's first mode was never reached: ${seen.join(' → ')}`);
    const last = seen[seen.indexOf(first) - 1];
    // Past the last control, N more presses: each goes on round, never out of the page.
    for (let i = 0; (await run(FOCUS_AT)) !== first; i++) {
      if (i > round) throw new Error('Tab past the last control did not come back to the first');
      await press('Tab');
    }
    const back = await press('shift+Tab');
    if (back !== last) throw new Error(`Shift+Tab from the first went to ${back}, not the last control ${last}`);
    if ((await press('Tab')) !== first) throw new Error('Tab from the last control did not come back to the first');
    for (let i = 0; i < 5; i++) await press('shift+Tab');
    const at = await run(FOCUS_AT);
    if (at === 'body' || at === 'none') throw new Error('Shift+Tab left the controls');
    execFileSync('import', ['-window', 'root', path.join(outDir, 'focus-round.png')]);
    console.log(`     ${round} stops round the window`);
  });

  await check('in a conversation of twelve turns every Tab and Shift+Tab lands on a control in view with its ring and comes round to the composer, in both themes', async () => {
    const where = async () => {
      await session.client.executeAsyncScript(`const done = arguments[arguments.length - 1]; (${settled})().then(done, done)`, []);
      return run(`return (${focusProbe})()`);
    };
    await pointerClick(session.client, '[data-mode="chat"]');
    await until('the 24 messages drawn', () => run('return document.querySelectorAll(\'[role="feed"] > article\').length === 24'));
    await until('every block parsed and drawn', () => run('return document.querySelectorAll(\'[data-role="assistant"] [data-plain-text], [data-md-pending]\').length === 0'), 60000);
    for (const theme of ['light', 'dark']) {
      if (theme === 'dark') {
        await pointerClick(session.client, '[data-testid="top-bar"] button[title]:last-of-type');
        await until('the settings dialog', () => run('return document.querySelector(\'[data-theme="dark"]\') !== null'));
        await pointerClick(session.client, '[data-theme="dark"]');
        await until('the dark theme', () => run('return document.documentElement.classList.contains("dark")'));
        pressKeys('Escape');
        await until('the dialog closed', () => run('return document.querySelector(\'[aria-modal="true"]\') === null'));
      }
      const rounds = {};
      for (const key of ['Tab', 'shift+Tab']) {
        await pointerClick(session.client, '[data-testid="composer-input"]');
        const start = (await where()).at;
        if (!start.includes('composer-input')) throw new Error(`${theme}: the focus starts in ${start}, not the composer`);
        const seen = [];
        for (let i = 1; ; i++) {
          if (i > 200) throw new Error(`${theme}: 200 presses of ${key} did not come round to the composer: ${seen.slice(-5).join(' → ')}`);
          pressKeys(key);
          // The key reaches the page a moment after the X server has it.
          const before = seen.at(-1) ?? start;
          const at = await until(`${key} ${i} to move the focus from ${before}`, async () => {
            const now = await where();
            return now.at !== before ? now : null;
          }, 5000);
          if (at.at === 'body' || at.at === 'none') throw new Error(`${theme}: ${key} ${i} left the controls (${at.at}) after ${seen.slice(-3).join(' → ')}`);
          if (at.problems.length > 0) throw new Error(`${theme}: ${key} ${i} on ${at.at}: ${at.problems.join(', ')}`);
          if (at.at === start) break;
          seen.push(at.at);
        }
        rounds[key] = seen;
      }
      const messages = rounds.Tab.filter((s) => s.includes(' ARTICLE '));
      if (messages.length !== 1) throw new Error(`${theme}: the list is ${messages.length} stops: ${rounds.Tab.join(' → ')}`);
      if (JSON.stringify([...rounds['shift+Tab']].reverse()) !== JSON.stringify(rounds.Tab)) throw new Error(`${theme}: Shift+Tab does not go back the way Tab went`);
      console.log(`     ${theme}: ${rounds.Tab.length + 1} presses round the window`);
      // The rings for the eye: a control of the newest message, and the message itself.
      await pointerClick(session.client, '[data-testid="composer-input"]');
      const step = async (key) => {
        const from = (await where()).at;
        pressKeys(key);
        return until(`${key} to move the focus from ${from}`, async () => {
          const now = await where();
          return now.at !== from ? now : null;
        }, 5000);
      };
      let at = await where();
      for (let i = 0; i < 30 && !(at.inList && !at.at.includes(' ARTICLE ')); i++) at = await step('shift+Tab');
      await sleep(500);
      execFileSync('import', ['-window', 'root', path.join(outDir, `focus-${theme}-control.png`)]);
      for (let i = 0; i < 30 && !at.at.includes(' ARTICLE '); i++) at = await step('shift+Tab');
      pressKeys('Home');
      await until('Home to take the first message', () => run('return document.activeElement.getAttribute("aria-posinset") === "1"'));
      await sleep(500);
      execFileSync('import', ['-window', 'root', path.join(outDir, `focus-${theme}-message.png`)]);
      const first = await where();
      if (!first.at.includes(' ARTICLE ') || first.problems.length > 0) throw new Error(`${theme}: Home in the list: ${first.at} ${first.problems.join(', ')}`);
    }
  });

  await check('a press on the text of a message makes it the list\'s stop and leaves the list where it is', async () => {
    // A paragraph of an older answer, put in the middle of the view first: the press itself must not move the list.
    const target = '[role="feed"] > article[aria-posinset="6"] .message-content p';
    const listTop = 'return document.querySelector(\'[data-testid="message-list"]\').scrollTop';
    // The answer is drawn as it comes into view.
    await run('document.querySelector(\'[role="feed"] > article[aria-posinset="6"]\').scrollIntoView({ block: "start" })');
    await until('the answer drawn in view', () => run('return document.querySelector(arguments[0]) !== null', [target]), 10000);
    await run('document.querySelector(arguments[0]).scrollIntoView({ block: "center" })', [target]);
    // Blocks that come into view are laid out then: the list comes to rest first.
    let before = await run(listTop);
    await until('the list at rest', async () => {
      await sleep(200);
      const now = await run(listTop);
      const rest = now === before;
      before = now;
      return rest;
    }, 10000);
    const [x, y] = await run('const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left + 20, r.top + r.height / 2]', [target]);
    pointerClickAt(x, y);
    await until('the message to take the focus', () => run('return document.activeElement.getAttribute("aria-posinset") === "6"'));
    await sleep(300);
    const after = await run('return document.querySelector(\'[data-testid="message-list"]\').scrollTop');
    if (Math.abs(after - before) > 1) throw new Error(`the press moved the list from ${before} to ${after}`);
    const stops = await run('return [...document.querySelectorAll(\'[role="feed"] > article\')].filter((a) => a.tabIndex === 0).map((a) => a.getAttribute("aria-posinset"))');
    if (JSON.stringify(stops) !== '["6"]') throw new Error(`the list's stop: ${JSON.stringify(stops)}`);
    const ring = await run('return document.activeElement.matches(":focus-visible")');
    if (ring) throw new Error('a press drew the keyboard\'s ring on the message');
  });
});

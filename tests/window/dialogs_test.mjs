// Dialogs, focus and a restored conversation in the real window, with the
// X server's pointer and keyboard: the settings dialog keeps Tab and
// Shift+Tab inside and gives the focus back on Escape; after a restart a
// long stored conversation opens at its latest message.
// Usage: node dialogs_test.mjs <program> <fake-engine.js> <out-dir>
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { checks, journey, openProgram, pointerClick, pressKeys, recordingBrowser, seedStoredSessions, signInThroughStandIn, startStandIn, waitFor, workFolder } from './driver.mjs';

const [program, fakeEngine, outDir] = process.argv.slice(2).map((p) => path.resolve(p));
fs.mkdirSync(outDir, { recursive: true });
const work = workFolder('nalvo-dialogs-', fakeEngine);
const until = (what, fn, ms) => waitFor(what, fn, ms);

const { check, fail, finish } = checks(outDir, 'dialogs');

// 35 turns whose answers are Markdown of different heights: headings, lists
// and code blocks, drawn by the lazily loaded renderer.
function longConversation() {
  const messages = [];
  for (let turn = 1; turn <= 35; turn++) {
    messages.push({ id: `u${turn}`, role: 'user', content: `Question number ${turn}`, timestamp: turn * 1000 });
    const lines = Array.from({ length: 1 + (turn % 6) }, (_, i) => `- point ${i + 1} of answer ${turn}`).join('\n');
    const code = turn % 3 === 0 ? `\n\n\`\`\`js\nconst turn = ${turn};\nconsole.log(turn);\n\`\`\`` : '';
    messages.push({ id: `a${turn}`, role: 'assistant', content: `## Answer ${turn}\n\n${lines}${code}\n\nEnd of answer ${turn}.`, timestamp: turn * 1000 + 500 });
  }
  const session = { id: 'long', mode: 'chat', title: 'A long conversation', createdAt: 1000, updatedAt: 36000, messageCount: messages.length, workDir: null, pinned: false };
  return {
    sessions: { chat: [session], cowork: [], code: [], cua: [] },
    activeSessionId: { chat: 'long', cowork: null, code: null, cua: null },
    messages: { long: messages },
  };
}

// Where the list stands: the distance to its end, the latest answer's bottom
// against the list's, and whether the "Jump to latest" button shows.
const WHERE =
  'const l = document.querySelector("[data-testid=message-list]");' +
  'const last = [...l.querySelectorAll("[data-role=assistant]")].at(-1).getBoundingClientRect(); const box = l.getBoundingClientRect();' +
  'return { gap: l.scrollHeight - l.scrollTop - l.clientHeight, top: l.scrollTop, lastBottom: Math.round(last.bottom), boxBottom: Math.round(box.bottom),' +
  ' text: l.innerText.includes("End of answer 35."), jump: document.querySelector(\'[data-testid="message-list"] ~ * button\') !== null,' +
  ' settled: l.hasAttribute("data-settled"), code: l.querySelectorAll("pre").length, fonts: document.fonts.status,' +
  ' pending: l.querySelectorAll("[data-md-pending]").length,' +
  ' held: [...l.querySelectorAll("[data-md-held]")].filter((h) => { const r = h.getBoundingClientRect(); return r.bottom > box.top && r.top < box.bottom; }).length }';
const atEnd = (w) => w.gap <= 2 && w.top > 0 && w.lastBottom <= w.boxBottom + 2 && w.text && !w.jump;

const SETTINGS_BUTTON = '[data-testid="top-bar"] button[title]:last-of-type';
const standIn = await startStandIn({ immediate: true });
const browser = recordingBrowser(work);
const start = () => openProgram({ program, work, env: browser.env, stdio: ['ignore', 'inherit', 'inherit'], logLevel: 'warn' });

let session;
await journey({ fail, finish }, { open: () => session, standIn }, async () => {
  session = await start();
  let { client } = session;
  const run = (script, args = []) => client.executeScript(script, args);
  // Where the focus is: "dialog" inside the open settings panel, "gear" on its
  // button, else the element's tag; each focused element is numbered once, so
  // that a key's move can be waited for.
  const focused = () =>
    run(
      'const a = document.activeElement; if (a && a.__stop === undefined) a.__stop = window.__stops = (window.__stops ?? 0) + 1;' +
        'const at = a && a.closest(\'[data-testid="settings-dialog"] [role="dialog"]\') ? "dialog" : a === document.querySelector(arguments[0]) ? "gear" : a ? a.tagName + "." + a.className : "none";' +
        'return { at, stop: a ? a.__stop : 0, name: a ? a.id || a.getAttribute("data-testid") || a.textContent.trim().slice(0, 20) : "" }',
      [SETTINGS_BUTTON],
    );
  const focusAt = async () => (await focused()).at;
  // Presses a key and waits for the focus to move on.
  const moveFocus = async (key, what) => {
    const before = await focused();
    pressKeys(key);
    return until(what, async () => {
      const now = await focused();
      return now.stop !== before.stop && now;
    }, 10000);
  };

  await check('signing in', () => signInThroughStandIn(client, standIn, browser, session.origin));

  await check('settings: Tab and Shift+Tab stay inside, Escape closes it and gives the focus back to the gear', async () => {
    await pointerClick(client, SETTINGS_BUTTON);
    await until('the settings dialog', () => run('return document.querySelector("#settings-api-key") !== null'));
    await until('the focus inside the dialog', async () => (await focusAt()) === 'dialog');
    const stops = new Set();
    for (let i = 0; i < 30; i++) {
      const { at, name } = await moveFocus('Tab', `Tab ${i + 1} to move the focus`);
      if (at !== 'dialog') throw new Error(`Tab ${i + 1} left the dialog for ${at}`);
      stops.add(name);
    }
    // Thirty presses go round the whole panel: more than its first few stops were reached.
    if (stops.size < 10) throw new Error(`only ${stops.size} stops: ${[...stops]}`);
    for (let i = 0; i < 5; i++) {
      const { at } = await moveFocus('shift+Tab', `Shift+Tab ${i + 1} to move the focus`);
      if (at !== 'dialog') throw new Error(`Shift+Tab ${i + 1} left the dialog for ${at}`);
    }
    execFileSync('import', ['-window', 'root', path.join(outDir, 'dialogs-settings.png')]);
    pressKeys('Escape');
    await until('the dialog to close', async () => !(await run('return document.querySelector("[data-testid=settings-dialog]") !== null')));
    await until('the focus back on the gear', async () => (await focusAt()) === 'gear');
  });

  await check('after a restart, a long stored conversation opens at its latest message', async () => {
    const seed = JSON.stringify(longConversation());
    await seedStoredSessions(client, work, seed, 'End of answer 35.');
    await session.close();
    session = await start();
    ({ client } = session);
    await until('the gate to open again', async () => !(await run('return document.querySelector(\'[data-testid="sign-in-gate"]\') !== null')));
    await until('all 70 messages drawn', async () => (await run('return document.querySelectorAll("[data-testid=message-list] [data-role]").length')) === 70);
    let where;
    await until('the latest message at the end of the list', async () => atEnd((where = await run(WHERE))), 30000).catch(() => {
      throw new Error(`not at the end: ${JSON.stringify(where)}`);
    });
    // It stays there once everything is parsed and what is in view drawn
    // (its code among it), the fonts, the off-screen rows at rest, and a
    // frame after that; the parts far from the view are drawn as they come.
    await until('the list drawn and at rest', async () => {
      where = await run(WHERE);
      return where.settled && where.pending === 0 && where.held === 0 && where.code > 0 && where.fonts === 'loaded';
    }, 30000).catch(() => {
      throw new Error(`not at rest: ${JSON.stringify(where)}`);
    });
    await client.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));', []);
    where = await run(WHERE);
    execFileSync('import', ['-window', 'root', path.join(outDir, 'dialogs-restored.png')]);
    if (!atEnd(where)) throw new Error(`left the end: ${JSON.stringify(where)}`);
  });
});

// Hostile engine text in a live turn: the page keeps answering, and hidden
// controls show as marks.
import hostile from '../../tests/fixtures/hostile-texts.js';
import real from '../../tests/fixtures/real-texts.js';
import { join } from 'node:path';
import { assert, assertEqual, calls, emit, openPage, RESULTS, waitFor } from './harness.mjs';

const { renderTexts, controlTexts, invisibleTexts, writingTexts, hiddenPayload } = hostile;
const { codeAnswers } = real;
const INPUT = '[data-testid="composer-input"]';
const EN = { 'nalvo-ui': { language: 'en' } };

async function startTurn(page, text) {
  await page.fill(INPUT, text);
  await page.press(INPUT, 'Enter');
  const send = await waitFor(async () => (await calls(page)).find((c) => c.cmd === 'send_message' && c.args.message === text), { what: 'the send' });
  return send.args.sessionId;
}

/** Builds the text in the page, sends it as one token, and times until the page draws a frame after it. */
function tokenInPage({ recipe, sessionId }) {
  // The recipe is a function's source; the harness's evaluate runs outside the page's policy.
  const text = (0, eval)(`(${recipe})`)();
  const start = performance.now();
  window.__nalvoIpc.dispatch([{ event: 'sidecar:token', payload: { text: text + '\n\nEND-OF-TOKEN', sessionId } }]);
  return new Promise((done) =>
    requestAnimationFrame(() => setTimeout(() => done({ ms: performance.now() - start, shown: [...document.querySelectorAll('[data-live] .message-content')].pop()?.textContent.endsWith('END-OF-TOKEN') }))),
  );
}

/** Runs in the page: the text as `pieces` tokens, one a frame, then the end of the turn. */
function streamInPage({ text, pieces, sessionId }) {
  const step = Math.ceil(text.length / pieces);
  return new Promise((done) => {
    let sent = 0;
    const next = () => {
      if (sent >= text.length) {
        window.__nalvoIpc.dispatch([{ event: 'sidecar:complete', payload: { sessionId, usage: { estimatedTokens: 1, contextWindow: 196000 } } }]);
        return done();
      }
      window.__nalvoIpc.dispatch([{ event: 'sidecar:token', payload: { text: text.slice(sent, sent + step), sessionId } }]);
      sent += step;
      requestAnimationFrame(next);
    };
    next();
  });
}

/** The code blocks of each assistant message: their language label and all of their code. */
const codeOnPage = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('[data-role="assistant"]')].map((m) =>
      [...m.querySelectorAll('.code-block')].map((b) => ({ label: b.querySelector('span').textContent, codes: [...b.querySelectorAll('code')].map((c) => c.textContent) })),
    ),
  );

/** Clicks the Copy of the code block `index` on the page with the pointer and reads the clipboard. */
async function copyCode(page, index) {
  const block = page.locator('.code-block').nth(index);
  await block.scrollIntoViewIfNeeded();
  await block.locator('button').click();
  await waitFor(() => block.locator('button', { hasText: 'Copied' }).count(), { what: 'the Copied mark' });
  return page.evaluate(() => navigator.clipboard.readText());
}

/**
 * Brings each assistant message into view as the user scrolls (a turn of the
 * wheel), each part of it not drawn yet in turn, until all of it is drawn.
 */
async function drawnByScrolling(page) {
  const count = await page.locator('[data-role="assistant"]').count();
  for (let i = 0; i < count; i++) {
    await waitFor(
      () =>
        page.evaluate((at) => {
          const m = document.querySelectorAll('[data-role="assistant"]')[at];
          const held = m.querySelector('[data-md-held], [data-md-pending]');
          if (!held) return true;
          document.querySelector('[data-testid="message-list"]').dispatchEvent(new WheelEvent('wheel', { deltaY: -100 }));
          held.scrollIntoView({ block: 'start' });
          return false;
        }, i),
      { what: `answer ${i + 1} drawn as it came into view`, timeout: 30000 },
    );
  }
}

async function expectCodeShown(page, answers, where) {
  const shown = await codeOnPage(page);
  assertEqual(shown.length, answers.length, `${where}: assistant messages`);
  let index = 0;
  for (const [i, a] of answers.entries()) {
    const blocks = a.blocks();
    assertEqual(shown[i].length, blocks.length, `${where}, ${a.name}: code blocks`);
    for (const [k, code] of blocks.entries()) {
      assertEqual(shown[i][k].codes.length, 1, `${where}, ${a.name}: block ${k} is one code element`);
      assert(shown[i][k].codes[0] === code, `${where}, ${a.name}: block ${k} holds all of its code (${shown[i][k].codes[0].length} of ${code.length} characters)`);
      assertEqual(shown[i][k].label.toLowerCase(), a.language, `${where}, ${a.name}: block ${k}'s language`);
      const copied = await copyCode(page, index++);
      assert(copied === code, `${where}, ${a.name}: Copy gave ${copied.length} of ${code.length} characters`);
    }
  }
  assertEqual(await page.locator('[data-role="assistant"] [data-plain-text]').count(), 0, `${where}: nothing drawn as written`);
}

export const journeys = [
  {
    name: 'code answers: every code block whole in one code element with its language, and its Copy gives exactly its code, streamed and restored',
    async run(browser, url) {
      await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(url).origin });
      // Streamed in 40 pieces, one a frame, each answer in a session of its own.
      for (const a of codeAnswers) {
        const { page, faults } = await openPage(browser, url, { storage: EN });
        const sessionId = await startTurn(page, 'Code please');
        await page.evaluate(streamInPage, { text: a.text(), pieces: 40, sessionId });
        await waitFor(async () => (await page.locator('[data-live]').count()) === 0, { what: 'the end of the turn' });
        await waitFor(async () => (await page.locator('[data-md-pending]').count()) === 0, { what: 'the answer parsed and drawn' });
        // Parsed in the worker, which the page watches and starts again when it fails.
        assertEqual(await page.evaluate(() => document.documentElement.dataset.markdownParse), 'worker', `${a.name}: parsed in the worker`);
        await expectCodeShown(page, [a], 'streamed');
        assertEqual(faults, [], `${a.name}: no page errors`);
        await page.close();
      }
      // All of them restored with their session.
      const messages = codeAnswers.flatMap((a, i) => [
        { id: `u${i}`, role: 'user', content: `Show me ${a.name}`, timestamp: 1_700_000_000_000 + 2 * i },
        { id: `a${i}`, role: 'assistant', content: a.text(), timestamp: 1_700_000_000_001 + 2 * i },
      ]);
      const session = { id: 'code', mode: 'chat', title: 'Code', createdAt: 1, updatedAt: 1, messageCount: messages.length, workDir: null, pinned: false };
      const storage = {
        ...EN,
        'nalvo-sessions': { sessions: { chat: [session], cowork: [], code: [], cua: [] }, activeSessionId: { chat: 'code', cowork: null, code: null, cua: null }, messages: { code: messages } },
      };
      const { page, faults } = await openPage(browser, url, { storage });
      await waitFor(async () => (await page.locator('[data-role="assistant"]').count()) === codeAnswers.length, { what: 'every message drawn' });
      await waitFor(async () => (await page.locator('[data-role="assistant"] [data-plain-text]').count()) === 0, { what: 'every block parsed' });
      await waitFor(async () => (await page.locator('[data-md-pending]').count()) === 0, { what: 'every answer parsed' });
      // Drawn by the view: each answer once it comes near it.
      await drawnByScrolling(page);
      await expectCodeShown(page, codeAnswers, 'restored');
      assertEqual(faults, [], 'restored: no page errors');
      await page.close();
    },
  },
  {
    name: 'hostile text: every hostile token leaves the page answering, the 20 MiB ones included',
    async run(browser, url) {
      for (const c of renderTexts) {
        const { page, faults } = await openPage(browser, url, { storage: EN });
        const sessionId = await startTurn(page, 'Hostile');
        const r = await page.evaluate(tokenInPage, { recipe: c.text.toString(), sessionId });
        // Drawn in the frame after it came, before its parse: how long that takes is the huge-answer bench's figure.
        assert(r.shown, `${c.name}: the end of the token is on the page in the frame after it (${Math.round(r.ms)} ms)`);
        // And a click still lands.
        await page.click(INPUT);
        assertEqual(faults, [], `${c.name}: no page errors`);
        await page.close();
      }
    },
  },
  {
    name: 'hostile text: hidden controls show as marks in the answer, the tool card and the permission prompt',
    async run(browser, url) {
      const { page } = await openPage(browser, url, { storage: EN });
      const sessionId = await startTurn(page, 'Controls');
      const rlo = controlTexts[0];
      await page.evaluate(
        ([text, sessionId]) =>
          window.__nalvoIpc.dispatch([
            { event: 'sidecar:token', payload: { text: `Run ${text}`, sessionId } },
            { event: 'sidecar:toolCall', payload: { sessionId, id: 'c1', name: 'Bash', args: { command: text }, status: 'running' } },
            { event: 'sidecar:permissionRequest', payload: { sessionId, id: 'p1', toolName: 'Bash', description: text, args: { command: text } } },
          ]),
        [rlo.text, sessionId],
      );
      for (const where of ['[data-live] .message-content', '[data-testid="tool-summary"]', '[data-testid="permission-args"]']) {
        await waitFor(() => page.locator(`${where} [data-control="U+202E"]`).count(), { what: `a U+202E mark in ${where}` });
        const shown = await page.locator(where).first().textContent();
        assert(!shown.includes('\u202E'), `${where} holds no hidden override`);
      }
      await page.close();
    },
  },
  {
    name: 'hostile text: a hidden folder name, branch and host name show as marks in the folder button, its tooltip, the sidebar, the code and the prompt; real writing stays as written',
    async run(browser, url) {
      const folder = invisibleTexts.find((c) => c.text.includes('gpj')).text;
      const command = invisibleTexts[0].text;
      const branch = 'fix/\u202Egnp.exe';
      const session = { id: 's1', mode: 'code', title: 'Hidden folder', createdAt: 1, updatedAt: 1, messageCount: 0, workDir: folder, pinned: false };
      const storage = {
        ...EN,
        'nalvo-ui': { language: 'en', activeMode: 'code' },
        'nalvo-sessions': { sessions: { chat: [], cowork: [], code: [session], cua: [] }, activeSessionId: { chat: null, cowork: null, code: 's1', cua: null }, messages: {} },
      };
      const { page, faults } = await openPage(browser, url, { storage });
      await emit(page, 'sidecar:workDirChanged', { path: folder, sessionId: 's1', git: { branch } });
      const marks = (where) => page.locator(where).first().locator('[data-control]').evaluateAll((ms) => ms.map((m) => m.dataset.control));
      await waitFor(async () => (await marks('[data-testid="workdir-branch"]')).length > 0, { what: 'the branch' });
      assertEqual(await marks('[data-testid="workdir-name"]'), ['U+202E', 'U+200B'], 'marks in the folder button');
      assertEqual(await marks('[data-testid="workdir-branch"]'), ['U+202E'], 'marks in the branch');
      assertEqual(await page.locator('[data-testid="workdir-selector"] > button').getAttribute('title'), '/home/u/[U+202E]gpj[U+200B].exe', 'the folder tooltip');
      assertEqual(await marks('[data-testid="session-group"] button'), ['U+202E', 'U+200B'], 'marks in the sidebar group');
      await page.screenshot({ path: join(RESULTS, 'hostile-folder.png') });

      await startTurn(page, 'Invisible');
      const prose = writingTexts.map((w) => w.text).join('\n\n');
      await emit(page, 'sidecar:token', { sessionId: 's1', text: `Run \`${command}\`.\n\n${prose}` });
      await emit(page, 'sidecar:permissionRequest', { sessionId: 's1', id: 'p1', toolName: 'Bash', description: command, args: { command } });
      await waitFor(() => page.locator('[data-testid="permission-args"] [data-control]').count(), { what: 'the prompt' });
      assertEqual(await marks('[data-testid="permission-args"]'), ['U+200B'], 'marks in the permission prompt');
      // The answer once parsed and drawn, however busy the machine: its code element proves the parse came.
      await waitFor(
        async () => (await page.locator('[data-live] .message-content code').count()) > 0 && (await page.locator('[data-md-pending]').count()) === 0,
        { what: 'the answer drawn' },
      );
      assertEqual(await marks('[data-live] .message-content code'), ['U+200B'], 'marks in the answer\'s code');
      const paragraphs = page.locator('[data-live] .message-content p');
      await waitFor(async () => (await paragraphs.count()) > writingTexts.length, { what: 'the prose' });
      assertEqual(await paragraphs.evaluateAll((ps) => ps.slice(1).flatMap((p) => [...p.querySelectorAll('[data-control]')]).length), 0, 'no marks in the prose');
      assertEqual((await paragraphs.allTextContents()).slice(1), writingTexts.map((w) => w.text), 'the prose as written');
      assertEqual(faults, [], 'no page errors');
      await page.close();
    },
  },
  {
    name: 'hostile text: variation selectors, format controls and a 42-byte payload show as marks in the prompt, the tool card and the title',
    async run(browser, url) {
      const { page, faults } = await openPage(browser, url, { storage: EN });
      const sessionId = await startTurn(page, 'Payload');
      // The classes that once drew no mark: the fixture's last eight.
      const classes = invisibleTexts.slice(invisibleTexts.findIndex((c) => c.name === 'variation selectors after Latin letters'));
      assert(classes.length === 8, `${classes.length} classes in the fixture`);
      const calls = classes.map((c, i) => ({ event: 'sidecar:toolCall', payload: { sessionId, id: `c${i}`, name: 'Bash', args: { command: c.text }, status: 'running' } }));
      await page.evaluate(
        ([events, payload, sessionId]) =>
          window.__nalvoIpc.dispatch([
            ...events,
            { event: 'sidecar:sessionTitle', payload: { sessionId, title: payload.title } },
            { event: 'sidecar:permissionRequest', payload: { sessionId, id: 'p1', toolName: 'Bash', args: { command: payload.command } } },
          ]),
        [calls, hiddenPayload, sessionId],
      );
      const marks = (where) => page.locator(where).evaluateAll((els) => els.map((e) => [...e.querySelectorAll('[data-control]')].map((m) => m.dataset.control)));
      await waitFor(async () => (await marks('[data-testid="permission-args"]'))[0]?.length, { what: 'the prompt' });
      assertEqual((await marks('[data-testid="permission-args"]'))[0], hiddenPayload.marks, 'the payload in the prompt');
      const title = `[data-testid="session-row"][data-session="${sessionId}"] [data-testid="session-title"]`;
      await waitFor(async () => (await marks(title))[0]?.length, { what: 'the title' });
      assertEqual((await marks(title))[0], hiddenPayload.marks, 'the payload in the title');
      assertEqual(await page.locator(title).getAttribute('title'), 'Fix build' + hiddenPayload.marks.map((m) => `[${m}]`).join(''), 'the title tooltip');
      // The command draws wider than the plain one: each byte takes room.
      const widths = await page.locator('[data-testid="permission-args"]').evaluate((pre) => {
        const plain = document.createElement('span');
        plain.textContent = 'make test';
        pre.appendChild(plain);
        const w = plain.getBoundingClientRect().width;
        plain.remove();
        return { plain: w, marks: [...pre.querySelectorAll('[data-control]')].reduce((n, m) => n + m.getBoundingClientRect().width, 0) };
      });
      assert(widths.marks > 10 * widths.plain, `the marks take ${Math.round(widths.marks)} px beside ${Math.round(widths.plain)} px of the plain command`);
      // One group card of the eight calls: shown all, with the pointer.
      await page.click('[data-testid="group-toggle"]');
      await waitFor(async () => (await marks('[data-testid="tool-summary"]')).length === classes.length, { what: 'the tool cards' });
      assertEqual(await marks('[data-testid="tool-summary"]'), classes.map((c) => c.marks), 'each class in a tool card');
      await page.screenshot({ path: join(RESULTS, 'hostile-payload.png') });
      assertEqual(faults, [], 'no page errors');
      await page.close();
    },
  },
  {
    name: 'hostile text: a link shows its target on hover and focus before it opens, and beside a text naming another address',
    async run(browser, url) {
      const { page, faults } = await openPage(browser, url, { storage: EN });
      const sessionId = await startTurn(page, 'Links');
      await emit(page, 'sidecar:token', { sessionId, text: 'Set up from [https://docs.good.example/setup](https://evil.example/steal), or read [the guide](https://docs.good.example/guide).' });
      await emit(page, 'sidecar:complete', { sessionId, usage: { estimatedTokens: 1, contextWindow: 196000 } });
      const links = page.locator('[data-role="assistant"] .message-content a');
      await waitFor(async () => (await links.count()) === 2, { what: 'the links' });
      assertEqual(await page.locator('[data-testid="link-target"]').allTextContents(), ['(https://evil.example/steal)'], 'the target beside the deceiving link');
      assertEqual(await links.evaluateAll((as) => as.map((a) => a.title)), ['https://evil.example/steal', 'https://docs.good.example/guide'], 'tooltips');
      const status = page.locator('[data-testid="link-status"]');
      await links.nth(1).hover();
      await waitFor(async () => (await status.textContent()) === 'https://docs.good.example/guide', { what: 'the target at the foot on hover' });
      const opened = async () => (await calls(page)).filter((c) => c.cmd === 'open_path');
      assertEqual(await opened(), [], 'nothing opened by a hover');
      await page.screenshot({ path: join(RESULTS, 'link-target.png') });
      await page.mouse.move(0, 0);
      await waitFor(async () => (await status.count()) === 0, { what: 'the foot cleared' });
      await links.nth(0).focus();
      await waitFor(async () => (await status.textContent()) === 'https://evil.example/steal', { what: 'the target at the foot on focus' });
      await page.keyboard.press('Enter');
      await waitFor(async () => (await opened()).length === 1, { what: 'the link opened' });
      assertEqual((await opened())[0].args, { path: 'https://evil.example/steal' }, 'the target opened');
      assertEqual(faults, [], 'no page errors');
      await page.close();
    },
  },
  {
    name: 'hostile text: a session title of a megabyte leaves the page answering, cut in the sidebar',
    async run(browser, url) {
      const { page, faults } = await openPage(browser, url, { storage: EN });
      const sessionId = await startTurn(page, 'Title');
      await page.evaluate(
        (sessionId) =>
          new Promise((done) => {
            const title = 'A title that never ends. '.repeat(42000).slice(0, 1 << 20);
            window.__nalvoIpc.dispatch([{ event: 'sidecar:sessionTitle', payload: { sessionId, title } }]);
            requestAnimationFrame(() => setTimeout(done));
          }),
        sessionId,
      );
      const row = page.locator(`[data-testid="session-row"][data-session="${sessionId}"] [data-testid="session-title"]`);
      const shown = await row.textContent();
      assert(shown.startsWith('A title that never ends.') && shown.length <= 201, `the row shows ${shown.length} characters`);
      assert((await row.getAttribute('title')).length <= 1001, 'the tooltip is bounded');
      // Read after the frame that follows the title: the page answered it.
      await page.click(INPUT);
      assertEqual(faults, [], 'no page errors');
      await page.close();
    },
  },
  {
    name: 'hostile text: an answer without a space is laid out in lines, in prose, a heading, a table cell and a list, and a copy of it is the text as it came',
    async run(browser, url) {
      await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(url).origin });
      const { page, faults } = await openPage(browser, url, { storage: EN });
      const sessionId = await startTurn(page, 'Unbroken');
      const abc = 'QWxhZGRpbjpvcGVuIHNlc2FtZQ0123456789+/';
      const run = (n, seed) => Array.from({ length: n }, (_, i) => abc[(i * 7 + seed) % abc.length]).join('');
      const parts = { p: run(262_000, 0), h2: run(20_000, 1), td: run(20_000, 2), li: run(20_000, 3) };
      const text = `${parts.p}\n\n## ${parts.h2}\n\n| a |\n|---|\n| ${parts.td} |\n\n- ${parts.li}\n`;
      await page.evaluate(
        ([text, sessionId]) =>
          window.__nalvoIpc.dispatch([
            { event: 'sidecar:token', payload: { text, sessionId } },
            { event: 'sidecar:complete', payload: { sessionId, usage: { estimatedTokens: 1, contextWindow: 196000 } } },
          ]),
        [text, sessionId],
      );
      await waitFor(async () => (await page.locator('[data-role="assistant"] .md-doc').count()) === 1 && (await page.locator('[data-md-pending]').count()) === 0, { what: 'the answer drawn' });
      for (const [tag, source] of Object.entries(parts)) {
        const el = page.locator(`[data-role="assistant"] .message-content ${tag}`).first();
        await el.scrollIntoViewIfNeeded();
        // Within the column, many lines high: the run wraps.
        const box = await el.evaluate((e) => ({ width: e.scrollWidth, inner: e.clientWidth, height: e.getBoundingClientRect().height, line: parseFloat(getComputedStyle(e).lineHeight) || 20 }));
        assert(box.width <= box.inner + 1, `${tag}: the run stays within its column (${box.width} of ${box.inner} px)`);
        assert(box.height > 20 * box.line, `${tag}: the run takes many lines (${box.height} px)`);
        // Selected and copied as a user does: the text alone, nothing inserted.
        await page.evaluate(() => navigator.clipboard.writeText(''));
        await el.evaluate((e) => {
          const range = document.createRange();
          range.selectNodeContents(e);
          getSelection().removeAllRanges();
          getSelection().addRange(range);
        });
        await page.keyboard.press('Control+C');
        const copied = await waitFor(async () => (await page.evaluate(() => navigator.clipboard.readText())) || null, { what: `${tag} copied` });
        assert(copied.trim() === source, `${tag}: the copy is the text as it came (${copied.trim().length} of ${source.length} characters)`);
      }
      assertEqual(faults, [], 'no page errors');
      await page.close();
    },
  },
];

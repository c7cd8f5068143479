// The page's main journeys, against the fake bridge.
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { RESULTS, answer, assert, assertEqual, calls, drawn, emit, openPage, waitFor } from './harness.mjs';

const INPUT = '[data-testid="composer-input"]';
const EN = { 'nalvo-ui': { language: 'en' } };

const sorted = (v) =>
  Array.isArray(v) ? v.map(sorted) : v && typeof v === 'object' ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, sorted(v[k])])) : v;
const callsOf = async (page, cmd) => (await calls(page)).filter((c) => c.cmd === cmd);

async function waitForCall(page, cmd, pred = () => true) {
  return waitFor(async () => (await callsOf(page, cmd)).find(pred), { what: `a "${cmd}" call` });
}

async function typeAndSend(page, text) {
  await page.fill(INPUT, text);
  await page.press(INPUT, 'Enter');
}

const liveCount = (page) => page.locator('[data-live]').count();

async function streamReply(page, sessionId, pieces) {
  for (const text of pieces) await emit(page, 'sidecar:token', { text, sessionId });
}

const REPLY = [
  'Hi ',
  '<b>there</b>',
  ', here is **bold** text and a [site](https://example.com) and [local](notes/a.md).\n\n',
  '```js\nconst a = 1;\n\n```\n\n',
  '| a | b |\n|---|---|\n| 1 | x\\|y |\n\n',
  'Done[^1].\n\n[^1]: A note.\n',
];

export const journeys = [
  {
    name: 'chat: type, send, exact send_message, streamed tokens, completion',
    async run(browser, url) {
      const { page, faults } = await openPage(browser, url, { storage: EN });
      await page.waitForSelector('[data-testid="welcome"]');
      await typeAndSend(page, 'Hello **engine**');
      const send = await waitForCall(page, 'send_message');
      const sessionId = send.args.sessionId;
      assert(/^session_[0-9a-z]+_[0-9a-z]{1,8}$/.test(sessionId), `session id form: ${sessionId}`);
      assertEqual(sorted(send.args), sorted({ message: 'Hello **engine**', mode: 'chat', sessionId, attachments: [] }), 'send_message arguments');
      const all = await calls(page);
      const newChat = all.findIndex((c) => c.cmd === 'new_chat' && c.args.sessionId === sessionId);
      assert(newChat >= 0 && newChat < all.findIndex((c) => c.cmd === 'send_message'), 'new_chat for the new session comes before send_message');
      assertEqual(await page.inputValue(INPUT), '', 'input emptied after sending');
      // The user's text is plain, never Markdown.
      assertEqual(await page.locator('[data-role="user"]').first().innerText().then((t) => t.trim()), 'Hello **engine**', 'user bubble text');
      await waitFor(async () => (await page.locator('[data-testid="waiting-dots"]').count()) === 1, { what: 'waiting dots' });

      await streamReply(page, sessionId, REPLY.slice(0, 3));
      await waitFor(async () => (await page.locator('[data-live] .message-content').innerText()).includes('bold text'), { what: 'streamed text' });
      await streamReply(page, sessionId, REPLY.slice(3));
      await waitFor(async () => (await page.locator('[data-live]').innerText()).includes('Done'), { what: 'the rest of the stream' });
      await emit(page, 'sidecar:complete', { sessionId, usage: { estimatedTokens: 12, contextWindow: 196000 } });
      await waitFor(async () => (await liveCount(page)) === 0, { what: 'the turn to finish' });

      const msg = page.locator('[data-role="assistant"]').last();
      const content = msg.locator('.message-content').first();
      // A finished message is drawn from the next frame on (it may skip its layout while off screen).
      await waitFor(async () => (await content.innerText()).includes('bold'), { what: 'the finished message drawn' });
      await waitFor(async () => (await page.locator('[data-md-pending]').count()) === 0, { what: 'the finished message parsed' });
      assertEqual(await content.locator('strong').first().innerText(), 'bold', 'Markdown bold');
      assertEqual(await content.locator('b').count(), 0, 'raw HTML is not interpreted');
      assert((await content.innerText()).includes('<b>there</b>'), 'raw HTML shown as text');
      assertEqual(await msg.locator('.code-block span.uppercase').first().innerText(), 'JS', 'code block language');
      assertEqual(await msg.locator('.code-block code').first().innerText(), 'const a = 1;', 'trailing blank line dropped');
      assertEqual(await msg.locator('table.md-table td').nth(1).innerText(), 'x|y', 'escaped pipe in a cell');
      // Footnote ids carry the message's own prefix.
      const fnId = await msg.locator('li[id*="fn-1"]').getAttribute('id');
      assert(fnId && fnId.startsWith('m-msg_'), `footnote id is per message: ${fnId}`);
      // A link opens through the host; a link without a scheme does nothing.
      const before = (await callsOf(page, 'open_path')).length;
      await msg.locator('a', { hasText: 'site' }).click();
      await waitForCall(page, 'open_path', (c) => c.args.path === 'https://example.com');
      await msg.locator('a', { hasText: 'local' }).click();
      await drawn(page);
      assertEqual((await callsOf(page, 'open_path')).length, before + 1, 'scheme-less link is inert');
      assertEqual(new URL(page.url()).pathname, '/', 'page did not navigate');
      assertEqual(faults, [], 'no policy faults');
      await page.close();
    },
  },
  {
    name: 'folder mode: selector opens, text kept, set_work_dir before the message',
    async run(browser, url) {
      const { page, faults } = await openPage(browser, url, { storage: EN });
      await page.click('[data-mode="cowork"]');
      await page.waitForSelector('text=Nalvo Work');
      await page.waitForSelector('[data-testid="workdir-selector"] >> text=Set folder');
      await typeAndSend(page, 'Plan the files');
      await page.waitForSelector('[data-testid="workdir-selector"] [role="dialog"]');
      assertEqual(await page.inputValue(INPUT), 'Plan the files', 'text kept when the selector opened instead');
      assertEqual((await callsOf(page, 'send_message')).length, 0, 'nothing sent without a folder');

      await answer(page, 'plugin:dialog|open', { ok: true, value: '/home/me/project/' });
      await page.click('text=Add New Project');
      const setDir = await waitForCall(page, 'set_work_dir', (c) => c.args.path === '/home/me/project');
      const newChat = await waitForCall(page, 'new_chat', (c) => c.args.mode === 'cowork');
      await page.waitForSelector('[data-testid="workdir-selector"] >> text=project');
      assertEqual(await page.locator('[data-testid="workdir-selector"] [role="dialog"]').count(), 0, 'selector closed');
      assertEqual(await page.inputValue(INPUT), 'Plan the files', 'draft moved to the new folder');
      assert(setDir.args.sessionId === undefined, 'no session before the new one');

      await page.press(INPUT, 'Enter');
      const send = await waitForCall(page, 'send_message');
      assertEqual(sorted(send.args), sorted({ message: 'Plan the files', mode: 'cowork', sessionId: newChat.args.sessionId, attachments: [] }), 'send_message arguments');
      const all = await calls(page);
      assert(all.findIndex((c) => c.cmd === 'set_work_dir') < all.findIndex((c) => c.cmd === 'send_message'), 'set_work_dir before send_message');
      assertEqual(faults, [], 'no policy faults');
      await page.close();
    },
  },
  {
    name: 'Ctrl+Shift+B toggles the right panel and Ctrl+B the left one',
    async run(browser, url) {
      const { page } = await openPage(browser, url, { storage: { 'nalvo-ui': { language: 'en', activeMode: 'code' } } });
      const shown = (side) => page.locator(`aside.sidebar-${side}`).count();
      await waitFor(async () => (await shown('right')) === 1, { what: 'the right panel in code mode' });
      await page.keyboard.press('Control+Shift+B');
      await waitFor(async () => (await shown('right')) === 0, { what: 'the right panel to close' });
      assertEqual(await shown('left'), 1, 'the left panel stays');
      await page.keyboard.press('Control+Shift+B');
      await waitFor(async () => (await shown('right')) === 1, { what: 'the right panel to open again' });
      await page.keyboard.press('Control+b');
      await waitFor(async () => (await shown('left')) === 0, { what: 'the left panel to close' });
      assertEqual(await shown('right'), 1, 'the right panel stays');
      await page.close();
    },
  },
  {
    name: 'mode shortcuts keep drafts; one Ctrl+Shift+2 aborts once',
    async run(browser, url) {
      const { page } = await openPage(browser, url, { storage: EN });
      const selected = () => page.locator('[role="tab"][aria-selected="true"]').getAttribute('data-mode');
      await page.fill(INPUT, 'chat draft');
      await page.keyboard.press('Control+2');
      await waitFor(async () => (await selected()) === 'cua', { what: 'cua mode' });
      assertEqual(await page.inputValue(INPUT), '', 'cua has its own draft');
      await page.fill(INPUT, 'cua draft');
      await page.keyboard.press('Control+1');
      await waitFor(async () => (await selected()) === 'chat', { what: 'chat mode' });
      assertEqual(await page.inputValue(INPUT), 'chat draft', 'chat draft back');
      await page.keyboard.press('Control+3');
      await waitFor(async () => (await selected()) === 'cowork', { what: 'cowork mode' });
      await page.keyboard.press('Control+4');
      await waitFor(async () => (await selected()) === 'code', { what: 'code mode' });
      await page.keyboard.press('Control+2');
      await waitFor(async () => (await selected()) === 'cua', { what: 'cua mode again' });
      assertEqual(await page.inputValue(INPUT), 'cua draft', 'cua draft back');

      // The same press arrives as a key and as the global shortcut.
      await page.keyboard.press('Control+Shift+2');
      await emit(page, 'global:abort-cua', {});
      await drawn(page);
      assertEqual((await callsOf(page, 'abort')).length, 1, 'one abort for one press');
      assertEqual(await selected(), 'cua', 'Ctrl+Shift+2 does not switch mode');
      // A press is one while the page's clock is within 600 ms of it.
      const pressed = await page.evaluate(() => Date.now());
      await waitFor(() => page.evaluate((t) => Date.now() - t > 600, pressed), { what: 'the press to be over' });
      await emit(page, 'global:abort-cua', {});
      await waitFor(async () => (await callsOf(page, 'abort')).length === 2, { what: 'a second press to abort again' });
      const last = (await callsOf(page, 'abort')).pop();
      assertEqual(last.args, {}, 'global abort has no session id');
      await page.close();
    },
  },
  {
    name: 'a long fast answer keeps the list at its bottom while it streams and when it ends; its start draws when scrolled to',
    async run(browser, url) {
      const { page } = await openPage(browser, url, { storage: EN });
      await typeAndSend(page, 'Write a lot');
      const { sessionId } = (await waitForCall(page, 'send_message')).args;
      const list = '[data-testid="message-list"]';
      const jump = 'button[aria-label="Jump to latest"]';
      // Tokens faster than frames, as a fast engine sends them; the list's own
      // scroll events then arrive after the content has grown again.
      const away = await page.evaluate((sessionId) => new Promise((done) => {
        const words = ['alpha ', 'beta **bold** ', '`x` gamma ', 'delta.\n\n'];
        let sent = 0;
        let lost = 0;
        const timer = setInterval(() => {
          const batch = [];
          for (let k = 0; k < 40; k++, sent++) batch.push({ event: 'sidecar:token', payload: { sessionId, text: sent % 200 === 199 ? '\n```js\nconst v = 1;\n```\n\n' : words[sent % 4] } });
          window.__nalvoIpc.dispatch(batch);
          if (document.querySelector('button[aria-label="Jump to latest"]')) lost++;
          if (sent < 4000) return;
          clearInterval(timer);
          window.__nalvoIpc.dispatch([{ event: 'sidecar:token', payload: { sessionId, text: 'LAST-WORDS' } }]);
          done(lost);
        }, 10);
      }), sessionId);
      assertEqual(away, 0, 'the list never thought the user scrolled away while it streamed');
      await waitFor(async () => {
        const height = await page.$eval(list, (el) => el.scrollHeight);
        if (height <= 10_000) throw new Error(`${height} px`);
        return true;
      }, { what: 'a long answer' });
      await emit(page, 'sidecar:complete', { sessionId, usage: { estimatedTokens: 1, contextWindow: 196000 } });
      await waitFor(async () => (await liveCount(page)) === 0, { what: 'the turn to finish' });
      await waitFor(async () => {
        const gap = await page.$eval(list, (el) => el.scrollHeight - el.scrollTop - el.clientHeight);
        if (gap > 2) throw new Error(`${gap} px above it`);
        return true;
      }, { what: 'the list at its bottom when the turn ends' });
      assertEqual(await page.locator(jump).count(), 0, 'no jump button at the bottom');
      // The answer's end may still be drawn a frame or two later, as Markdown: the list follows it there.
      await waitFor(() => page.getByText('LAST-WORDS').isVisible(), { what: 'the last words on screen' });
      const gap = await page.$eval(list, (el) => el.scrollHeight - el.scrollTop - el.clientHeight);
      assert(gap <= 2, `the list at its bottom under the last words (${gap} px above it)`);
      assertEqual(await page.locator(jump).count(), 0, 'no jump button under the last words');
      // The start of the answer, far off screen, draws once scrolled to.
      await page.$eval(list, (el) => (el.scrollTop = 0));
      await waitFor(async () => (await page.locator('[data-role="assistant"] .message-content p').first().innerText()).startsWith('alpha beta'), { what: 'the start of the answer drawn' });
      assert(await page.locator('[data-role="user"]').first().isVisible(), 'the question is on screen');
      await page.close();
    },
  },
  {
    name: 'engine lost mid-turn ends the turn with a note; a failed send shows its error',
    async run(browser, url) {
      const { page } = await openPage(browser, url, { storage: EN });
      await typeAndSend(page, 'Long task');
      const send = await waitForCall(page, 'send_message');
      await streamReply(page, send.args.sessionId, ['Working on it']);
      await waitFor(async () => (await liveCount(page)) === 1, { what: 'live turn' });
      await emit(page, 'sidecar:crashed', {});
      await waitFor(async () => (await liveCount(page)) === 0, { what: 'the turn to end' });
      const last = page.locator('[data-role="assistant"]').last();
      const text = await waitFor(async () => {
        const t = await last.innerText();
        return t.includes('Backend connection was lost') && t;
      }, { what: 'the disconnect note' });
      assert(text.includes('Working on it'), `disconnect note: ${text}`);
      await waitFor(async () => (await page.locator('[data-md-pending]').count()) === 0, { what: 'the note parsed' });
      assertEqual(await last.locator('strong').first().innerText(), 'Error:', 'bold Error:');

      await answer(page, 'send_message', { ok: false, error: 'engine refused the message' });
      await typeAndSend(page, 'Try again');
      await waitFor(async () => (await page.locator('[data-role="assistant"]').last().innerText()).includes('engine refused the message'), { what: 'the error note' });
      assertEqual(await liveCount(page), 0, 'failed send ends the turn');
      assertEqual(await page.locator('[data-role="user"]').count(), 2, 'the message stays in the conversation');
      await page.close();
    },
  },
  {
    name: 'screenshots: light and dark, Chinese and English',
    async run(browser, url) {
      await mkdir(RESULTS, { recursive: true });
      for (const theme of ['light', 'dark']) {
        for (const language of ['zh', 'en']) {
          const { page, faults } = await openPage(browser, url, { storage: { 'nalvo-ui': { theme, language, showThinking: true } } });
          await page.screenshot({ path: join(RESULTS, `welcome-${theme}-${language}.png`) });
          await typeAndSend(page, language === 'zh' ? '请写一个例子' : 'Write an example');
          const send = await waitForCall(page, 'send_message');
          await emit(page, 'sidecar:thinking', { text: 'Considering the layout of the answer…', sessionId: send.args.sessionId });
          await streamReply(page, send.args.sessionId, REPLY);
          await emit(page, 'sidecar:complete', { sessionId: send.args.sessionId, usage: { estimatedTokens: 12, contextWindow: 196000 } });
          await waitFor(async () => (await liveCount(page)) === 0, { what: 'the turn to finish' });
          await page.mouse.move(600, 400);
          await page.screenshot({ path: join(RESULTS, `chat-${theme}-${language}.png`) });
          const dark = await page.evaluate(() => document.documentElement.classList.contains('dark'));
          assertEqual(dark, theme === 'dark', 'theme class');
          assertEqual(faults, [], 'no policy faults');
          await page.close();
        }
      }
    },
  },
];

// Journeys through the prompt, the turn controls, the cards and the sidebar.
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { assert, assertEqual, calls, emit, openPage, RESULTS, waitFor } from './harness.mjs';

const INPUT = '[data-testid="composer-input"]';
const EN = { 'nalvo-ui': { language: 'en' } };
const callsOf = async (page, cmd) => (await calls(page)).filter((c) => c.cmd === cmd);
const waitForCall = (page, cmd, pred = () => true) => waitFor(async () => (await callsOf(page, cmd)).find(pred), { what: `a "${cmd}" call` });
const count = (page, selector) => page.locator(selector).count();

async function startTurn(page, text) {
  await page.fill(INPUT, text);
  await page.press(INPUT, 'Enter');
  const send = await waitForCall(page, 'send_message', (c) => c.args.message === text);
  return send.args.sessionId;
}

export const journeys = [
  {
    name: 'language tag: the root element names the interface language from the first paint; after a switch the interface and the messages in view are tagged with the new one',
    async run(browser, url) {
      const lang = (page) => page.evaluate(() => document.documentElement.lang);
      const fresh = await openPage(browser, url);
      assertEqual(await lang(fresh.page), 'zh-CN', 'a fresh start, in Chinese');
      await fresh.page.close();
      const { page } = await openPage(browser, url, { storage: EN });
      assertEqual(await lang(page), 'en', 'the stored English');
      const sessionId = await startTurn(page, 'Explain the build');
      await emit(page, 'sidecar:token', { text: 'It runs **two** steps:\n\n```sh\nmake native\n```\n\n| step | time |\n| --- | --- |\n| native | 2 min |\n', sessionId });
      await emit(page, 'sidecar:complete', { sessionId, usage: { estimatedTokens: 10, contextWindow: 196000 } });
      await page.waitForSelector('[data-view-root] article table');
      // The tag each text is read in: its nearest ancestor's that names one.
      const tags = () =>
        page.evaluate(() => {
          const of = (el) => el.closest('[lang]')?.lang ?? '';
          const texts = (el) => [...el.querySelectorAll('*')].filter((e) => !e.childElementCount && e.textContent.trim());
          const view = document.querySelector('[data-view-root]').getBoundingClientRect();
          const shown = [...document.querySelectorAll('[data-view-root] article')].filter((a) => {
            const box = a.getBoundingClientRect();
            return box.bottom > view.top && box.top < view.bottom;
          });
          return {
            ui: [...new Set([...texts(document.querySelector('[data-testid="top-bar"]')), ...texts(document.querySelector('[data-testid="settings-dialog"]'))].map(of))],
            messages: shown.length ? [...new Set(shown.flatMap(texts).map(of))] : [],
          };
        });
      await page.locator('[data-testid="top-bar"] button[title]').last().click();
      await page.waitForSelector('[data-testid="settings-dialog"]');
      assertEqual(await tags(), { ui: ['en'], messages: ['en'] }, 'before the switch');
      await page.click('[data-testid="settings-dialog"] [data-language="zh"]');
      // Read in one task with the interface's tag: the messages in view take it with it.
      const after = await waitFor(async () => {
        const t = await tags();
        return t.ui.includes('zh-CN') && t;
      }, { what: 'the tag after switching to Chinese' });
      assertEqual(after, { ui: ['zh-CN'], messages: ['zh-CN'] }, 'the interface and the messages in view after the switch');
      await page.close();
    },
  },
  {
    name: 'permission prompt: full arguments, the sidebar shield, Allow sends {id, "allow"} and the next one shows',
    async run(browser, url) {
      const { page, faults } = await openPage(browser, url, { storage: EN });
      const sessionId = await startTurn(page, 'Clean up');
      await emit(page, 'sidecar:complete', { sessionId, usage: { estimatedTokens: 10, contextWindow: 196000 } });
      const command = 'rm -rf ./build && ' + 'x'.repeat(300);
      await emit(page, 'sidecar:permissionRequest', { id: 'perm-1', sessionId, toolName: 'Bash', description: 'Remove the build', args: { command } });
      await emit(page, 'sidecar:permissionRequest', { id: 'perm-2', sessionId, toolName: 'Write', args: { file_path: '/p/a.txt' } });
      await page.waitForSelector('[data-testid="permission-prompt"]');
      assert((await page.locator('[data-testid="permission-args"]').innerText()).includes(command), 'the whole command is shown');
      assert((await page.locator('[data-testid="permission-prompt"]').innerText()).includes('+1 more'), 'the count of waiting requests');
      await waitFor(async () => (await count(page, '[data-testid="badge-permission"]')) === 1, { what: 'the sidebar shield' });
      await page.click('[data-testid="permission-prompt"] >> text=Allow');
      const response = await waitForCall(page, 'permission_response');
      assertEqual(response.args, { id: 'perm-1', decision: 'allow' }, 'permission_response arguments');
      await page.waitForSelector('[data-testid="permission-prompt"] >> text=Write');
      await page.click('[data-testid="permission-prompt"] >> text=Deny');
      await waitFor(async () => (await count(page, '[data-testid="permission-prompt"]')) === 0, { what: 'the prompt to go' });
      assertEqual((await callsOf(page, 'permission_response')).map((c) => c.args.decision), ['allow', 'deny'], 'decisions');
      assertEqual(await count(page, '[data-testid="badge-permission"]'), 0, 'shield gone');
      assertEqual(faults, [], 'no policy faults');
      await page.close();
    },
  },
  {
    name: 'stop: "Stopping..." until the engine confirms, then the stopped note',
    async run(browser, url) {
      const { page } = await openPage(browser, url, { storage: EN });
      const sessionId = await startTurn(page, 'Long job');
      await emit(page, 'sidecar:token', { text: 'Working', sessionId });
      await page.click('[data-testid="stop-button"]');
      const abort = await waitForCall(page, 'abort');
      assertEqual(abort.args, { sessionId }, 'abort arguments');
      const stop = page.locator('[data-testid="stop-button"]');
      assertEqual(await stop.getAttribute('title'), 'Stopping...', 'stopping title');
      assert(await stop.isDisabled(), 'disabled while stopping');
      await emit(page, 'sidecar:abortSettled', { sessionId, confirmed: true, stoppedAgentIds: [], unresolvedAgentIds: [] });
      await waitFor(async () => (await page.locator('main').innerText()).includes('Stopped: the main task and all sub-agents have been terminated.'), { what: 'the stopped note' });
      await waitFor(async () => (await count(page, '[data-testid="stop-button"]')) === 0, { what: 'the stop button to go' });
      await page.close();
    },
  },
  {
    name: 'stop during a permission request, by Escape and by the button: the prompt, the spinner and the shield go, also after a reload',
    async run(browser, url) {
      const { page, faults } = await openPage(browser, url, { storage: EN });
      for (const how of ['Escape', 'button']) {
        const sessionId = await startTurn(page, `Delete the build (${how})`);
        await emit(page, 'sidecar:toolCall', { id: `rm-${how}`, name: 'Bash', args: { command: 'rm -rf build' }, sessionId });
        await emit(page, 'sidecar:permissionRequest', { id: `perm-${how}`, sessionId, toolName: 'Bash', args: { command: 'rm -rf build' } });
        await page.waitForSelector('[data-testid="permission-prompt"]');
        if (how === 'Escape') {
          // Outside a text field, as the user would after clicking the conversation.
          await page.locator('[data-testid="message-list"]').click({ position: { x: 5, y: 5 } });
          await page.keyboard.press('Escape');
        } else {
          await page.click('[data-testid="stop-button"]');
        }
        await waitForCall(page, 'abort', (c) => c.args.sessionId === sessionId);
        assert(await page.locator('[data-testid="stop-button"]').isDisabled(), `stopping after ${how}`);
        await emit(page, 'sidecar:abortSettled', { sessionId, confirmed: true, stoppedAgentIds: [], unresolvedAgentIds: [] });
        await waitFor(async () => (await count(page, '[data-testid="permission-prompt"]')) === 0, { what: `the prompt to close after ${how}` });
        assertEqual(await count(page, '[data-testid="badge-permission"]') + (await count(page, '[data-testid="badge-running"]')), 0, `no shield or spinner in the sidebar after ${how}`);
        await waitFor(async () => (await count(page, '[data-testid="tool-stopped"]')) === (how === 'Escape' ? 1 : 2), { what: `the stopped card after ${how}` });
        assertEqual(await count(page, '[data-testid="message-list"] .animate-spin'), 0, `no spinner after ${how}`);
      }
      assertEqual(
        (await callsOf(page, 'permission_response')).length,
        0,
        'nothing was answered for the user',
      );
      // Both stopped calls in web storage before the reload.
      await waitFor(
        () =>
          page.evaluate(() => {
            const stored = JSON.parse(localStorage.getItem('nalvo-sessions') ?? '{}');
            const calls = Object.values(stored.messages ?? {}).flat().flatMap((m) => m.toolCalls ?? []);
            return ['rm-Escape', 'rm-button'].every((id) => calls.some((c) => c.id === id && c.status === 'stopped'));
          }),
        { what: 'the stopped calls stored' },
      );
      await page.reload();
      await page.waitForSelector('[data-testid="composer-input"]');
      await page.waitForSelector('[data-testid="sign-in-gate"]', { state: 'detached' });
      await waitFor(async () => (await count(page, '[data-testid="tool-stopped"]')) === 2, { what: 'the stopped cards after the reload' });
      assertEqual(await count(page, '[data-testid="message-list"] .animate-spin'), 0, 'no spinner after the reload');
      await mkdir(RESULTS, { recursive: true });
      await page.screenshot({ path: join(RESULTS, 'stopped-turn-after-reload.png') });
      assertEqual(faults, [], 'no policy faults');
      await page.close();
    },
  },
  {
    name: 'queue and steer: "1. a\\n2. b" in one steer; a queued message is sent 120 ms after the turn',
    async run(browser, url) {
      const { page } = await openPage(browser, url, { storage: EN });
      const sessionId = await startTurn(page, 'first');
      for (const text of ['a', 'b']) {
        await page.fill(INPUT, text);
        await page.press(INPUT, 'Enter');
      }
      await waitFor(async () => (await count(page, '[data-testid="queue-row"]')) === 2, { what: 'two queued rows' });
      await page.click('[data-testid="queue-steer"]');
      const steer = await waitForCall(page, 'steer');
      assertEqual(steer.args, { message: '1. a\n2. b', mode: 'chat', sessionId }, 'steer arguments');
      await waitFor(async () => (await count(page, '[data-testid="queue-box"]')) === 0, { what: 'the queue box to go' });

      await page.fill(INPUT, 'c');
      await page.press(INPUT, 'Enter');
      await page.waitForSelector('[data-testid="queue-box"]');
      assertEqual((await callsOf(page, 'send_message')).length, 1, 'c waits for the turn');
      await emit(page, 'sidecar:complete', { sessionId, usage: { estimatedTokens: 10, contextWindow: 196000 } });
      const endedAt = await page.evaluate(() => window.__fake.lastEmitAt);
      const sent = await waitForCall(page, 'send_message', (c) => c.args.message === 'c');
      assert(sent.at - endedAt >= 110, `sent ${Math.round(sent.at - endedAt)} ms after the turn`);
      assertEqual(sent.args.sessionId, sessionId, 'in its own session');
      await waitFor(async () => (await page.locator('[data-role="user"]').last().innerText()).trim() === 'c', { what: 'c shown as the user message' });
      await page.close();
    },
  },
  {
    name: 'a tool run with cards; Full Diff opens and Escape closes it without stopping the turn',
    async run(browser, url) {
      const { page, faults } = await openPage(browser, url, { storage: EN });
      const sessionId = await startTurn(page, 'Fix the bug');
      await emit(page, 'sidecar:toolCall', { id: 't1', name: 'Read', args: { file_path: '/p/src/app.ts' }, sessionId });
      await emit(page, 'sidecar:toolResult', { id: 't1', output: 'line one\nline two', sessionId });
      await emit(page, 'sidecar:toolCall', { id: 't2', name: 'Edit', args: { file_path: '/p/src/app.ts' }, sessionId });
      await emit(page, 'sidecar:toolResult', { id: 't2', output: 'ok', sessionId });
      await emit(page, 'sidecar:changeRecorded', {
        sessionId, filePath: '/p/src/app.ts', type: 'edit', before: 'one\ntwo\nthree\n', after: 'one\n2\nthree\n', toolCallId: 't2',
        stats: { additions: 1, deletions: 1 },
      });
      await emit(page, 'sidecar:token', { text: 'Fixed.', sessionId });
      await waitFor(async () => (await count(page, '[data-testid="tool-card"]')) === 2, { what: 'two tool cards' });
      assertEqual(await page.locator('[data-testid="tool-summary"]').first().innerText(), 'app.ts', 'summary is the file name');
      await page.waitForSelector('[data-testid="change-card"]');
      assert((await page.locator('[data-testid="change-preview"]').innerText()).includes('+ 2'), 'preview of the change');
      await page.click('[data-testid="full-diff"]');
      await page.waitForSelector('[data-testid="diff-modal"]');
      assertEqual(await page.locator('[data-testid="diff-title"]').innerText(), 'Changes: app.ts', 'diff title');
      await page.keyboard.press('Escape');
      await waitFor(async () => (await count(page, '[data-testid="diff-modal"]')) === 0, { what: 'the dialog to close' });
      assertEqual((await callsOf(page, 'abort')).length, 0, 'Escape closed the dialog, not the turn');
      assertEqual(faults, [], 'no policy faults');
      await page.close();
    },
  },
  {
    name: 'switching sessions from the sidebar restores the chosen one',
    async run(browser, url) {
      const now = Date.now();
      const session = (id, title, updatedAt) => ({ id, mode: 'chat', title, createdAt: updatedAt, updatedAt, messageCount: 1, workDir: null, pinned: false });
      const msg = (id, content) => [{ id: `m-${id}`, role: 'user', content, timestamp: now }];
      const storage = {
        ...EN,
        'nalvo-sessions': {
          sessions: { chat: [session('s_new', 'Newer talk', now), session('s_old', 'Older talk', now - 3_600_000)], cowork: [], code: [], cua: [] },
          activeSessionId: { chat: 's_new', cowork: null, code: null, cua: null },
          messages: { s_new: msg('s_new', 'about the new thing'), s_old: msg('s_old', 'about the old thing') },
        },
      };
      const { page } = await openPage(browser, url, { storage });
      await page.waitForSelector('text=about the new thing');
      assertEqual(await page.locator('[data-session="s_old"]').innerText().then((t) => t.includes('1h ago')), true, 'relative time');
      await page.click('[data-session="s_old"]');
      const restore = await waitForCall(page, 'restore_session', (c) => c.args.sessionId === 's_old');
      assertEqual(restore.args.messages.map((m) => m.content), ['about the old thing'], 'its messages restored');
      await page.waitForSelector('text=about the old thing');
      assertEqual(await page.locator('[data-session="s_old"]').getAttribute('data-active'), 'true', 'the row is active');
      await page.close();
    },
  },
  {
    name: "styles: a rule that tests an element's last child names the element, so appending a message leaves the one before it unrestyled",
    async run(browser, url) {
      const { page } = await openPage(browser, url, { storage: EN });
      // A last-child test in a compound with no class, id, tag or attribute
      // runs on every element, and the web view then restyles a parent's
      // whole last child each time a child is appended after it.
      const keyless = await page.evaluate(() => {
        const out = [];
        const walk = (rules) => {
          for (const r of rules) {
            if (r.cssRules?.length && !r.selectorText) walk(r.cssRules);
            const sel = r.selectorText ?? '';
            for (const m of sel.matchAll(/:(last-child|only-child|nth-last-child|last-of-type|only-of-type|nth-last-of-type)/g)) {
              const before = sel.slice(0, m.index).replace(/(:(not|is|where)\()+$/, '');
              if (!/^[.#[a-z]/i.test(before.match(/[^\s>+~(,]*$/)[0])) out.push(sel);
            }
          }
        };
        for (const sheet of document.styleSheets) walk(sheet.cssRules);
        return out;
      });
      assertEqual(keyless, [], 'last-child tests without a key');
      await page.close();
    },
  },
];

// Journeys of the slash palette, the resume dialog, attachments and the
// right sidebar, against the fake bridge.
import { readdir } from 'node:fs/promises';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { answer, assert, assertEqual, calls, drawn, emit, openPage, waitFor } from './harness.mjs';

const INPUT = '[data-testid="composer-input"]';
const FIXTURE = resolve(dirname(fileURLToPath(import.meta.url)), 'fixtures/workdir');

const callsOf = async (page, cmd) => (await calls(page)).filter((c) => c.cmd === cmd);
const waitForCall = (page, cmd, pred = () => true) =>
  waitFor(async () => (await callsOf(page, cmd)).find(pred), { what: `a "${cmd}" call` });
const noFaults = (faults) => assertEqual(faults, [], 'no policy faults or page errors');

async function sendOne(page, text) {
  await page.fill(INPUT, text);
  await page.press(INPUT, 'Enter');
  return waitForCall(page, 'send_message', (c) => c.args.message === text);
}

/** Builds a PNG of the given size in the page and delivers it as a paste or a drop. */
function deliverImage(page, how, width, height, name) {
  return page.evaluate(
    async ([how, width, height, name]) => {
      const canvas = document.createElement('canvas');
      canvas.width = width;
      canvas.height = height;
      const ctx = canvas.getContext('2d');
      ctx.fillStyle = '#3a7';
      ctx.fillRect(0, 0, width, height);
      const blob = await new Promise((ok) => canvas.toBlob(ok, 'image/png'));
      const dt = new DataTransfer();
      dt.items.add(new File([blob], name, { type: 'image/png' }));
      if (how === 'paste') {
        document.querySelector('[data-testid="composer-input"]').dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
      } else {
        const area = document.querySelector('[data-testid="composer"]');
        area.dispatchEvent(new DragEvent('dragenter', { dataTransfer: dt, bubbles: true, cancelable: true }));
        area.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
      }
    },
    [how, width, height, name],
  );
}

const pictureSize = (page, dataUrl) =>
  page.evaluate(
    (src) =>
      new Promise((ok, fail) => {
        const img = new Image();
        img.onload = () => ok([img.naturalWidth, img.naturalHeight]);
        img.onerror = () => fail(new Error('undecodable'));
        img.src = src;
      }),
    dataUrl,
  );

const SESSION = (id, mode, extra = {}) => ({ id, mode, title: id, createdAt: 1, updatedAt: 1, messageCount: 0, workDir: null, pinned: false, ...extra });
const storageWith = (mode, sessions, messages = {}, ui = {}) => ({
  'nalvo-ui': { language: 'en', activeMode: mode, ...ui },
  'nalvo-sessions': {
    sessions: { chat: [], cowork: [], code: [], cua: [], [mode]: sessions },
    activeSessionId: { chat: null, cowork: null, code: null, cua: null, [mode]: sessions[0]?.id ?? null },
    messages,
  },
});

export const journeys = [
  {
    name: 'palette: an input method keeps Enter while it composes; a choice gives the input its one-line height back',
    async run(browser, url) {
      const { page, faults } = await openPage(browser, url, { storage: { 'nalvo-ui': { language: 'en' } } });
      await sendOne(page, 'Hello');
      const height = () => page.locator(INPUT).evaluate((el) => el.getBoundingClientRect().height);
      const oneLine = await height();
      const newChats = (await callsOf(page, 'new_chat')).length;
      // Lines below the caret make the input tall; "/cl" at its start opens the palette.
      await page.fill(INPUT, '\nline 2\nline 3\nline 4');
      await page.keyboard.press('Control+Home');
      await page.keyboard.type('/cl');
      await page.waitForSelector('[data-testid="command-palette"]');
      const tall = await height();
      assert(tall > oneLine * 2, `the input grew (${tall} against ${oneLine})`);

      // The Enter that commits a composition is the input method's, not the palette's.
      await page.dispatchEvent(INPUT, 'compositionstart', { data: '' });
      await page.dispatchEvent(INPUT, 'keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true });
      await drawn(page);
      assertEqual((await callsOf(page, 'new_chat')).length, newChats, 'nothing chosen while composing');
      assert(await page.locator('[data-testid="command-palette"]').isVisible(), 'the palette stays open');
      await page.dispatchEvent(INPUT, 'compositionend', { data: '' });
      // The composition's tail (50 ms on the page's timer): a timer of the
      // same length set after it fires after it, however late both come.
      await page.evaluate(() => new Promise((done) => setTimeout(done, 50)));

      await page.keyboard.press('Enter');
      await waitFor(async () => (await callsOf(page, 'new_chat')).length === newChats + 1, { what: '"/clear" to run' });
      assertEqual(await page.inputValue(INPUT), '', 'the choice emptied the input');
      await waitFor(async () => (await height()) === oneLine, { what: `the input's height back to one line (${await height()} against ${oneLine})` });
      noFaults(faults);
      await page.close();
    },
  },
  {
    name: 'palette: "/" opens it, Enter on "/clear" empties the conversation',
    async run(browser, url) {
      const msgs = { s1: [{ id: 'm1', role: 'user', content: 'old question', timestamp: 1 }, { id: 'm2', role: 'assistant', content: 'old answer', timestamp: 2 }] };
      const { page, faults } = await openPage(browser, url, { storage: storageWith('chat', [SESSION('s1', 'chat', { messageCount: 2 })], msgs) });
      await page.waitForSelector('text=old answer');
      await page.fill(INPUT, '/');
      await page.waitForSelector('[data-testid="command-palette"]');
      assertEqual(await page.locator('[data-testid="palette-row"]').count(), 7, 'seven entries in chat');
      await page.fill(INPUT, '/cle');
      await waitFor(async () => (await page.locator('[data-testid="palette-row"]').count()) === 1, { what: 'filtered to clear' });
      await page.press(INPUT, 'Enter');
      const newChat = await waitForCall(page, 'new_chat', (c) => c.args.sessionId === 's1');
      assertEqual(newChat.args, { mode: 'chat', sessionId: 's1' }, 'new_chat for the cleared session');
      await waitFor(async () => (await page.locator('text=old answer').count()) === 0, { what: 'conversation emptied' });
      assertEqual(await page.inputValue(INPUT), '', 'input emptied');
      assertEqual((await callsOf(page, 'send_message')).length, 0, 'nothing sent');
      // An empty palette takes no keys: the first Enter sends.
      await sendOne(page, '/no-such-command');
      noFaults(faults);
      await page.close();
    },
  },
  {
    name: 'resume: "/resume" lists, a click loads the session with its note',
    async run(browser, url) {
      const { page, faults } = await openPage(browser, url, { storage: storageWith('chat', [SESSION('s1', 'chat')]) });
      await page.fill(INPUT, '/resume');
      await page.press(INPUT, 'Enter');
      const list = await waitForCall(page, 'list_sessions');
      assertEqual(list.args, { mode: 'chat' }, 'list_sessions arguments');
      await emit(page, 'sidecar:sessionList', {
        sessions: [
          { id: 'past1', mode: 'chat', title: 'Trip plans', updatedAt: Date.now(), messageCount: 4 },
          { id: 'past2', mode: 'chat', title: 'Recipes', updatedAt: Date.now(), messageCount: 2 },
          { id: 'other', mode: 'code', title: 'Not here', updatedAt: Date.now(), messageCount: 1 },
        ],
      });
      await page.waitForSelector('[data-testid="resume-dialog"]');
      assertEqual(await page.locator('[data-testid="resume-entry"]').count(), 2, 'only this mode is listed');
      await page.locator('[data-testid="resume-entry"]').nth(1).click();
      await page.waitForSelector('[data-testid="resume-dialog"]', { state: 'detached' });
      const load = await waitForCall(page, 'load_session');
      assertEqual(load.args, { sessionId: 'past2' }, 'load_session arguments');
      await emit(page, 'sidecar:sessionLoaded', { sessionId: 'past2', messages: [{ role: 'user', content: 'How do I bake bread?', timestamp: 1 }] });
      await page.waitForSelector('text=How do I bake bread?');
      await page.waitForSelector('text=Resumed session: Recipes');
      noFaults(faults);
      await page.close();
    },
  },
  {
    name: 'attachments: a pasted and a dropped image show chips and reach send_message shrunk',
    async run(browser, url) {
      const { page, faults } = await openPage(browser, url, { storage: storageWith('chat', [SESSION('s1', 'chat')]) });
      await deliverImage(page, 'paste', 3000, 2000, 'screenshot.png');
      await deliverImage(page, 'drop', 200, 100, 'small.png');
      await waitFor(async () => (await page.locator('[data-testid="attachment-chip"]').count()) === 2, { what: 'two chips' });
      assertEqual(await page.locator('[data-testid="attachment-chip"]').allInnerTexts().then((t) => t.map((x) => x.trim())), ['screenshot.png', 'small.png'], 'chip names');
      assertEqual(await page.inputValue(INPUT), '', 'the paste inserted no text');
      const send = await sendOne(page, 'look');
      const [shot, small] = send.args.attachments;
      assertEqual([shot.name, shot.type, shot.mimeType], ['screenshot.png', 'image', 'image/jpeg'], 'the screenshot went as JPEG');
      assert(shot.data.startsWith('data:image/jpeg;base64,'), 'JPEG data URL');
      assertEqual(await pictureSize(page, shot.data), [1568, 1045], 'shrunk to 1568 × 1045');
      assertEqual([small.mimeType, (await pictureSize(page, small.data)).join('x')], ['image/png', '200x100'], 'the small one unchanged');
      await waitFor(async () => (await page.locator('[data-testid="attachment-chip"]').count()) === 0, { what: 'chips gone after sending' });
      noFaults(faults);
      await page.close();
    },
  },
  {
    name: 'right sidebar: Undo All sends its exact arguments; the files panel lists a real folder',
    async run(browser, url) {
      const change = (filePath, type, before) => ({ filePath, type, before, after: 'x', stats: { additions: 1, deletions: 0 }, toolCallId: 't', timestamp: 1 });
      const storage = storageWith('code', [SESSION('s1', 'code', { workDir: FIXTURE })], {}, { workDir: FIXTURE, rightSidebarOpen: true });
      storage['nalvo-changes'] = { changes: { s1: [change(`${FIXTURE}/src/main.ts`, 'edit', 'old'), change(`${FIXTURE}/notes.txt`, 'create', null)] } };
      const { page, faults } = await openPage(browser, url, { storage });
      // The host's read_dir, answered from the fixture folder on disk.
      await page.exposeFunction('__readDir', async (path) =>
        (await readdir(path, { withFileTypes: true })).map((d) => ({ name: d.name, isDirectory: d.isDirectory(), isFile: d.isFile(), isSymlink: d.isSymbolicLink() })),
      );
      await page.evaluate(() => {
        const bridge = window.webkit.messageHandlers.nalvo;
        const original = bridge.postMessage.bind(bridge);
        bridge.postMessage = (m) => {
          if (m.cmd !== 'plugin:fs|read_dir') return original(m);
          window.__fake.calls.push({ cmd: m.cmd, args: m.args });
          return window.__readDir(m.args.path).then(
            (value) => ({ ok: true, value }),
            (e) => ({ ok: false, error: String(e) }),
          );
        };
      });
      await page.waitForSelector('[data-testid="right-sidebar"]');
      await page.click('[data-testid="undo-all"]');
      const undo = await waitForCall(page, 'undo_all');
      assertEqual(
        undo.args,
        { sessionId: 's1', changes: [{ filePath: `${FIXTURE}/src/main.ts`, type: 'edit', before: 'old' }, { filePath: `${FIXTURE}/notes.txt`, type: 'create', before: null }] },
        'undo_all arguments',
      );
      await page.click('[data-testid="files-load"]');
      const rows = () => page.locator('[data-testid="tree-row"]').allInnerTexts().then((t) => t.map((x) => x.trim()));
      await waitFor(async () => JSON.stringify(await rows()) === JSON.stringify(['docs', 'src', 'notes.txt']), { what: 'the fixture root (no .env, no target)' });
      await page.locator('[data-testid="tree-row"]', { hasText: 'src' }).click();
      await waitFor(async () => JSON.stringify(await rows()) === JSON.stringify(['docs', 'src', 'lib', 'main.ts', 'notes.txt']), { what: 'src expanded' });
      await page.fill('[data-testid="files-search"]', 'util');
      await waitFor(async () => (await page.locator('[data-testid="search-hit"]').allInnerTexts()).map((t) => t.replace(/\s+/g, ' ').trim()).join('|') === 'util.ts src/lib/util.ts', { what: 'search hit' });
      await answer(page, 'open_path', { ok: true, value: null });
      await page.locator('[data-testid="search-hit"]').click();
      const open = await waitForCall(page, 'open_path');
      assertEqual(open.args, { path: `${FIXTURE}/src/lib/util.ts` }, 'open_path of the hit');
      noFaults(faults);
      await page.close();
    },
  },
];

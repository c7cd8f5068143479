// The program in a real window under X, driven through WebKitWebDriver or,
// for the webview program, its test build's automation hook.
// Usage: node window_test.mjs <program> <fake-engine.js> <out-dir>
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { checks, openProgram, pointerClick, recordingBrowser, signInThroughStandIn, sleep, startStandIn, waitFor, workFolder } from './driver.mjs';

const [program, fakeEngine, outDir] = process.argv.slice(2).map((p) => path.resolve(p));
fs.mkdirSync(outDir, { recursive: true });

const work = workFolder('nalvo-window-', fakeEngine);
const engineLog = path.join(work, 'engine-input.log');

const { check, fail, finish } = checks(outDir, 'window');
// Compares as JSON with keys in order, so member order doesn't matter.
const canonical = (v) =>
  Array.isArray(v)
    ? v.map(canonical)
    : v && typeof v === 'object'
      ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, canonical(v[k])]))
      : v;
function expectEqual(actual, expected, what) {
  const a = JSON.stringify(canonical(actual));
  const b = JSON.stringify(canonical(expected));
  if (a !== b) throw new Error(`${what}: expected ${b}, got ${a}`);
}
async function until(what, fn, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// A local update metadata document naming a newer release than the program's.
const metadata = {
  baseVersion: '9.9.9',
  buildVersion: 1,
  releaseVersion: '9.9.9',
  notes: 'Window test release',
  releaseNotes: '',
  content: '',
  description: '',
  publishedAt: '2026-01-01T00:00:00Z',
  artifacts: [],
};
const metaServer = http.createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify(metadata));
});
await new Promise((ok) => metaServer.listen(0, '127.0.0.1', ok));
const standIn = await startStandIn({ immediate: true });
const browser = recordingBrowser(work);
const programEnv = {
  NALVO_FAKE_ENGINE_LOG: engineLog,
  NALVO_UPDATE_METADATA_URL: `http://127.0.0.1:${metaServer.address().port}/update-meta.json`,
  ...browser.env,
};
const start = () => openProgram({ program, work, env: programEnv, stdio: ['ignore', 'inherit', 'inherit'], logLevel: 'warn' });

const SETTINGS_BUTTON = '[data-testid="top-bar"] button[title]:last-of-type';
const GATE = 'return document.querySelector(\'[data-testid="sign-in-gate"]\') !== null';
const FIELD = 'return document.querySelector("#settings-api-key")?.value ?? null';
const TYPE_KEY =
  'const el = document.querySelector("#settings-api-key");' +
  'Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, arguments[0]);' +
  'el.dispatchEvent(new Event("input", { bubbles: true }));';

let session;
try {
  session = await start();
  let { client, call } = session;

  await until('the page', async () =>
    (await client.executeScript('return document.readyState', [])) === 'complete',
  );

  await check('signing in through the account stand-in opens the gate', () => signInThroughStandIn(client, standIn, browser, session.origin));

  await check('window title and size', async () => {
    expectEqual(await client.getTitle(), 'Nalvo-Flarecrest', 'title');
    const size = await client.executeScript('return [window.innerWidth, window.innerHeight]', []);
    expectEqual(size, [1200, 800], 'inner size');
  });

  await check('page comes from the embedded scheme', async () => {
    // The webview program's: its own server on the user's port.
    const url = await client.getUrl();
    if (!url.startsWith(`${session.origin}/`)) throw new Error(`url ${url}`);
    const root = await client.executeScript('return !!document.getElementById("root")', []);
    expectEqual(root, true, 'root element');
  });

  await check('policy refuses an injected inline script', async () => {
    // An inline script allowed runs as it is inserted; a refused one is reported.
    const answer = await client.executeAsyncScript(
      'const done = arguments[0]; window.__injected = false;' +
        'document.addEventListener("securitypolicyviolation", (e) => done({ ran: window.__injected, refused: e.effectiveDirective }), { once: true });' +
        'const s = document.createElement("script"); s.textContent = "window.__injected = true";' +
        'document.head.appendChild(s); if (window.__injected) done({ ran: true });',
      [],
    );
    expectEqual(answer.ran, false, 'inline script ran');
    if (!String(answer.refused).startsWith('script-src')) throw new Error(`refused by ${answer.refused}`);
  });

  await check('bridge call answered', async () => {
    expectEqual(await call('ping', {}), { ok: true, value: 'pong' }, 'ping');
  });

  await check('unknown command is refused with its text', async () => {
    expectEqual(await call('Ping', {}), { ok: false, error: 'Command Ping not found', kind: 'unknown_command' }, 'unknown');
  });

  await check('plug-in command outside the grant is refused', async () => {
    expectEqual(
      await call('plugin:fs|write_text_file', { path: '/tmp/x', data: 'y' }),
      { ok: false, error: 'Command plugin:fs|write_text_file not allowed by ACL', kind: 'refused' },
      'refusal',
    );
  });

  await check('application version', async () => {
    expectEqual(await call('plugin:app|version', {}), { ok: true, value: '3.0.3-alpha.10' }, 'version');
  });

  await check('global shortcut reaches the page', async () => {
    await client.executeScript(
      'window.__seen = [];' +
        'const orig = window.__nalvoIpc.dispatch;' +
        'window.__nalvoIpc.dispatch = (evs) => { window.__seen.push(...evs); orig(evs); };',
      [],
    );
    expectEqual((await call('plugin:event|listen', { event: 'global:abort-cua' })).ok, true, 'listen');
    // GTK 4 has no grab from the X server: there the shortcut is only recorded.
    if (!session.grabsShortcuts) return;
    execFileSync('xdotool', ['key', 'ctrl+shift+2']);
    const seen = await until('global:abort-cua', async () => {
      const evs = await client.executeScript('return window.__seen', []);
      const hits = evs.filter((e) => e.event === 'global:abort-cua');
      return hits.length ? hits : null;
    });
    expectEqual(seen, [{ event: 'global:abort-cua', payload: {} }], 'events');
  });

  await check('a page command reaches the engine as its exact line, and its event the page', async () => {
    expectEqual((await call('plugin:event|listen', { event: 'sidecar:echo' })).ok, true, 'listen');
    expectEqual(await call('switch_model', { model: 'm-1' }), { ok: true, value: null }, 'answer');
    await until('the engine line', async () =>
      fs.existsSync(engineLog) &&
      fs.readFileSync(engineLog, 'utf8').split('\n').includes('{"method":"switchModel","params":{"model":"m-1"}}'),
    );
    await until('the echo event', async () => {
      const evs = await client.executeScript('return window.__seen', []);
      return evs.some((e) => e.event === 'sidecar:echo' && e.payload && e.payload.method === 'switchModel');
    });
  });

  await check('the API key moves from web storage into the credential store, protected', async () => {
    await client.executeScript('localStorage.setItem("nalvo_api_key", "sk-window-legacy")', []);
    await client.refresh();
    await until('the reloaded page', async () =>
      (await client.executeScript('return document.readyState', [])) === 'complete',
    );
    await until('the key to leave web storage', async () =>
      (await client.executeScript('return localStorage.getItem("nalvo_api_key")', [])) === null,
    );
    expectEqual(await call('get_api_key', {}), { ok: true, value: 'sk-window-legacy' }, 'moved key');
    expectEqual(await call('save_api_key', { key: 'sk-window-new' }), { ok: true, value: null }, 'save');
    expectEqual(await call('get_api_key', {}), { ok: true, value: 'sk-window-new' }, 'read back');
    const stored = fs.readFileSync(path.join(work, '.nalvo', 'credentials.json'), 'utf8');
    if (stored.includes('sk-window')) throw new Error(`a plain key on disk: ${stored}`);
    if (!JSON.parse(stored).api_key) throw new Error(`no api_key member: ${stored}`);
  });

  await check('the files panel reads a real folder through the page bridge', async () => {
    const folder = path.join(work, 'read-dir-check');
    fs.mkdirSync(path.join(folder, 'sub'), { recursive: true });
    fs.writeFileSync(path.join(folder, 'a.txt'), 'a');
    fs.writeFileSync(path.join(folder, '.hidden'), 'h');
    const answer = await call('plugin:fs|read_dir', { path: folder });
    expectEqual(answer.ok, true, 'answered');
    const byName = [...answer.value].sort((x, y) => (x.name < y.name ? -1 : 1));
    expectEqual(
      byName,
      [
        { name: '.hidden', isDirectory: false, isFile: true, isSymlink: false },
        { name: 'a.txt', isDirectory: false, isFile: true, isSymlink: false },
        { name: 'sub', isDirectory: true, isFile: false, isSymlink: false },
      ],
      'entries',
    );
    const missing = await call('plugin:fs|read_dir', { path: path.join(folder, 'nope') });
    expectEqual(missing.ok, false, 'a missing folder is an error');
  });

  await check('"check_for_update" against a local metadata document shows the badge', async () => {
    const badge = await until('the update badge', async () =>
      client.executeScript('return document.querySelector(\'[data-testid="update-badge"]\')?.textContent ?? null', []),
      20000,
    );
    if (!badge.includes('9.9.9')) throw new Error(`badge text ${badge}`);
    // The dialog opens by itself; this version is not offered again, after a restart either.
    await until('the update dialog', async () => client.executeScript('return document.querySelector(\'[data-testid="update-dialog"]\') !== null', []));
    await pointerClick(client, '[data-testid="update-dialog"] button', "^(Don't remind for this version|此版本不再提醒)$");
    await until('the update dialog to close', async () => client.executeScript('return document.querySelector(\'[data-testid="update-dialog"]\') === null', []));
  });

  await check('the API key saved from the settings dialog comes back after a restart, never in web storage', async () => {
    await pointerClick(client, SETTINGS_BUTTON);
    await until('the settings dialog', async () => (await client.executeScript(FIELD, [])) !== null);
    // Let the form finish loading the stored key before typing over it.
    await until('the stored key in the form', async () => (await client.executeScript(FIELD, [])) === 'sk-window-new');
    await client.executeScript(TYPE_KEY, ['sk-from-settings']);
    await pointerClick(client, '[data-testid=settings-dialog] button', '^(Save|保存)$');
    await until('the saved key', async () => (await call('get_api_key', {})).value === 'sk-from-settings');
    await session.close();
    session = await start();
    ({ client, call } = session);
    await until('the restarted page', async () => (await client.executeScript('return document.readyState', [])) === 'complete');
    // Still signed in: the stored token passes the user check again.
    await until('the gate to open again', async () => !(await client.executeScript(GATE, [])));
    // The restarted page may still be settling (the update badge comes in beside
    // the button): click again until the dialog is there.
    await until('the settings dialog after the restart', async () => {
      if ((await client.executeScript(FIELD, [])) !== null) return true;
      await pointerClick(client, SETTINGS_BUTTON);
      return waitFor('the settings dialog', async () => (await client.executeScript(FIELD, [])) !== null, 5000).catch(() => false);
    });
    await until('the key back in the form', async () => (await client.executeScript(FIELD, [])) === 'sk-from-settings');
    const stored = await client.executeScript('return JSON.stringify({ ...localStorage })', []);
    if (stored.includes('sk-from-settings')) throw new Error(`the key is in web storage: ${stored}`);
    const file = fs.readFileSync(path.join(work, '.nalvo', 'credentials.json'), 'utf8');
    if (file.includes('sk-from-settings')) throw new Error('a plain key on disk');
  });

  // From the X server: the driver's own screenshot needs GPU compositing,
  // which the window does without.
  execFileSync('import', ['-window', 'root', path.join(outDir, 'window.png')]);
} catch (e) {
  fail('session', e);
} finally {
  if (session) await session.close();
  metaServer.close();
  standIn.stop();
}

finish();

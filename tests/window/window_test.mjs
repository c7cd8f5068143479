// The program in a real window under X, driven through WebKitWebDriver.
// Usage: node window_test.mjs <program> <fake-engine.js> <out-dir>
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { openProgram, sleep, workFolder } from './driver.mjs';

const [program, fakeEngine, outDir] = process.argv.slice(2).map((p) => path.resolve(p));
fs.mkdirSync(outDir, { recursive: true });

const work = workFolder('nalvo-window-', fakeEngine);
const engineLog = path.join(work, 'engine-input.log');

const results = [];
async function check(name, fn) {
  try {
    await fn();
    results.push([name, true]);
    console.log(`ok   ${name}`);
  } catch (e) {
    results.push([name, false]);
    console.log(`FAIL ${name}: ${e && e.stack ? e.stack : e}`);
  }
}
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
async function until(what, fn, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

let session;
try {
  session = await openProgram({
    program,
    work,
    env: { NALVO_FAKE_ENGINE_LOG: engineLog },
    stdio: ['ignore', 'inherit', 'inherit'],
    logLevel: 'warn',
  });
  const { client, call } = session;

  await until('the page', async () =>
    (await client.executeScript('return document.readyState', [])) === 'complete',
  );

  await check('window title and size', async () => {
    expectEqual(await client.getTitle(), 'Nalvo-Flarecrest', 'title');
    const size = await client.executeScript('return [window.innerWidth, window.innerHeight]', []);
    expectEqual(size, [1200, 800], 'inner size');
  });

  await check('page comes from the embedded scheme', async () => {
    const url = await client.getUrl();
    if (!url.startsWith('nalvo://localhost/')) throw new Error(`url ${url}`);
    const root = await client.executeScript('return !!document.getElementById("root")', []);
    expectEqual(root, true, 'root element');
  });

  await check('policy refuses an injected inline script', async () => {
    const ran = await client.executeAsyncScript(
      'const done = arguments[0]; window.__injected = false;' +
        'const s = document.createElement("script"); s.textContent = "window.__injected = true";' +
        'document.head.appendChild(s); setTimeout(() => done(window.__injected), 200);',
      [],
    );
    expectEqual(ran, false, 'inline script ran');
  });

  await check('bridge call answered', async () => {
    expectEqual(await call('ping', {}), { ok: true, value: 'pong' }, 'ping');
  });

  await check('unknown command is refused with its text', async () => {
    expectEqual(await call('Ping', {}), { ok: false, error: 'Command Ping not found' }, 'unknown');
  });

  await check('plug-in command outside the grant is refused', async () => {
    expectEqual(
      await call('plugin:fs|write_text_file', { path: '/tmp/x', data: 'y' }),
      { ok: false, error: 'Command plugin:fs|write_text_file not allowed by ACL' },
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

  // From the X server: the driver's own screenshot needs GPU compositing,
  // which the window does without.
  execFileSync('import', ['-window', 'root', path.join(outDir, 'window.png')]);
} catch (e) {
  results.push(['session', false]);
  console.log(`FAIL session: ${e && e.stack ? e.stack : e}`);
} finally {
  if (session) await session.close();
}

const passed = results.filter((r) => r[1]).length;
const failed = results.length - passed;
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);

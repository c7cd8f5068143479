// Starting a program in its window and driving it, shared by the window tests
// and the benchmarks that drive the real window: the GTK 3 program under
// WebKitWebDriver, the webview program's test build through its automation
// hook (tests/window/hook), with the same small client for both.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const requireFromUi = createRequire(path.join(here, '../../ui/package.json'));
const { default: WebDriver } = await import(pathToFileURL(requireFromUi.resolve('webdriver')).href);

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A fresh folder with the engine placed where the program finds it
// (./sidecar/nalvo-engine.js); it also serves as HOME, so logs stay inside.
export function workFolder(prefix, engine) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  fs.mkdirSync(path.join(work, 'sidecar'));
  fs.copyFileSync(engine, path.join(work, 'sidecar', 'nalvo-engine.js'));
  return work;
}

// Whether the web view's storage on disk holds `text`: its database keeps
// values as UTF-16, names as UTF-8. The keyring's run gives the program a data
// folder of its own (XDG_DATA_HOME); the work folder is its HOME. Written a
// moment after the page sets it: a journey that ends the program hard waits
// for it here first.
export function storedOnDisk(work, text) {
  const needles = [Buffer.from(text, 'utf16le'), Buffer.from(text, 'utf8')];
  const holds = (dir) =>
    fs.readdirSync(dir, { withFileTypes: true }).some((e) => {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) return holds(p);
      return e.isFile() && needles.some((n) => fs.readFileSync(p).includes(n));
    });
  return [process.env.XDG_DATA_HOME, work].some((dir) => dir && fs.existsSync(dir) && holds(dir));
}

// Seeds the page's stored sessions for a restart that ends the program hard.
// The page saves its own sessions half a second after a change (sign-in makes
// some), which would write over the seed: it is set again until it stays put
// past that delay, and then until the web view has it on disk.
export async function seedStoredSessions(client, work, text, needle) {
  const get = () => client.executeScript('return localStorage.getItem("nalvo-sessions")', []);
  await waitFor('the seeded sessions to stay', async () => {
    if ((await get()) !== text) {
      await client.executeScript('localStorage.setItem("nalvo-sessions", arguments[0])', [text]);
      return false;
    }
    await sleep(1200);
    return (await get()) === text;
  }, 30000);
  await waitFor('the seeded sessions on disk', async () => storedOnDisk(work, needle));
  if ((await get()) !== text) throw new Error('the page wrote over the seeded sessions');
}

const freePort = () =>
  new Promise((resolve) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });

// No update check leaves the machine unless a test points it at its own server.
// A member given as undefined is left out.
const programEnv = (work, env) =>
  Object.fromEntries(Object.entries({ ...process.env, HOME: work, NALVO_UPDATE_METADATA_URL: ' ', ...env }).filter(([, v]) => v !== undefined));

const pagePorts = new Map(); // work folder -> the webview program's page port

const isWebview = (program) => path.basename(program) === 'nalvo-flarecrest-webview-hooked';

// Starts the program in its window; ownEnv is added to the program's
// environment alone, never to the driver's. The session: client (the calls the
// journeys use, as webdriverio names them), call(cmd, args) (the page's
// bridge, raw reply), origin (the page's own), grabsShortcuts (whether a
// global shortcut is grabbed from the X server) and close(), which ends the
// program with everything it started.
export async function openProgram(options) {
  return isWebview(options.program) ? openWebview(options) : openWebDriver(options);
}

// The driver and through it the program with --automation. close() ends the
// session and the driver's whole process group, program included.
// Calls the host from the page through `send` (a script expression over cmd
// and args that gives the reply's promise) and returns its raw reply. The
// reply travels back as JSON text: the driver client takes an object with an
// "error" member for a failure of its own.
const hostCall = (client, send) => async (cmd, args) =>
  JSON.parse(
    await client.executeAsyncScript(
      'const [cmd, args, done] = arguments;' +
        send +
        '.then((r) => done(typeof r === "string" ? r : JSON.stringify(r)), (e) => done(JSON.stringify({thrown: String(e)})));',
      [cmd, args],
    ),
  );

// A shell word that stands for `text` as it is.
const shellWord = (text) => `'${String(text).replaceAll("'", "'\\''")}'`;

// The program started through a script that gives it `ownEnv` on top of
// the driver's, which stays without it. WebKit's automation connects each of
// the program's processes back to the driver (WEBKIT_INSPECTOR_SERVER) by the
// system's proxy resolver: with a proxy named, that address alone, port and
// all, is added to no_proxy (the driver's, not the program's traffic).
function withOwnEnv(program, work, ownEnv) {
  const script = path.join(work, 'program-with-env.sh');
  const lines = Object.entries(ownEnv).map(([k, v]) => (v === undefined ? `unset ${k}` : `export ${k}=${shellWord(v)}`));
  lines.push('if [ -n "$WEBKIT_INSPECTOR_SERVER" ]; then export no_proxy="${no_proxy:+$no_proxy,}$WEBKIT_INSPECTOR_SERVER"; fi');
  fs.writeFileSync(script, `#!/bin/sh\n${lines.join('\n')}\nexec ${shellWord(program)} "$@"\n`, { mode: 0o755 });
  return script;
}

async function openWebDriver({ program, work, env = {}, ownEnv = null, stdio = 'ignore', logLevel = 'silent' }) {
  if (ownEnv) program = withOwnEnv(program, work, ownEnv);
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    cwd: work,
    env: programEnv(work, env),
    detached: true,
    stdio,
  });
  let client = null;
  const close = async () => {
    if (client) await client.deleteSession().catch(() => {});
    try {
      process.kill(-driver.pid, 'SIGKILL');
    } catch {}
    // A window still on screen would take the next session's pointer clicks.
    await waitFor('the window to go', async () => !visibleWindow()).catch(() => {});
  };
  try {
    for (let t = 0; ; t++) {
      try {
        await fetch(`http://127.0.0.1:${port}/status`);
        break;
      } catch {
        if (t > 1200) throw new Error('the driver did not start');
        await sleep(50);
      }
    }
    client = await WebDriver.newSession({
      hostname: '127.0.0.1',
      port,
      path: '/',
      logLevel,
      connectionRetryCount: 0,
      capabilities: { 'webkitgtk:browserOptions': { binary: program, args: ['--automation'] } },
    });
  } catch (e) {
    await close();
    throw e;
  }
  const call = hostCall(client, 'window.webkit.messageHandlers.nalvo.postMessage({cmd, args})');
  return { client, driver, call, close, origin: 'nalvo://localhost', grabsShortcuts: true };
}

// The webview program's test build, with the test's end of the hook's socket
// as its descriptor 3. Typing goes through the X server's keyboard.
async function openWebview({ program, work, env = {}, ownEnv = {}, stdio = 'ignore' }) {
  env = { ...env, ...ownEnv };
  // A port of the run's own (the system's ephemeral range, never a user's
  // own page port), so a program the user has open and another checkout's
  // run are left alone; the same for every start in one work folder, which
  // keeps the page's origin, and with it its web storage.
  if (!pagePorts.has(work)) pagePorts.set(work, String(await freePort()));
  const port = env.NALVO_PAGE_PORT ?? pagePorts.get(work);
  const origin = `http://127.0.0.1:${port}`;
  const io = Array.isArray(stdio) ? stdio : [stdio, stdio, stdio];
  const child = spawn(program, [], {
    cwd: work,
    env: programEnv(work, { NALVO_PAGE_PORT: port, NALVO_HOOK_FD: '3', ...env }),
    detached: true,
    stdio: [...io, 'pipe'],
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const hook = child.stdio[3];
  let next = 1;
  const pending = new Map();
  const lines = createInterface({ input: hook });
  lines.on('line', (line) => {
    const answer = JSON.parse(line);
    const waiting = pending.get(answer.id);
    if (!waiting) return; // one given up on
    pending.delete(answer.id);
    clearTimeout(waiting.timer);
    if ('error' in answer) waiting.reject(new Error(`in the page: ${answer.error}`));
    else waiting.resolve(answer.value);
  });
  hook.on('error', () => {});
  // A script whose page goes away meanwhile never answers: as WebDriver's
  // script timeout, it fails after ms.
  const request = (op, script = '', args = [], ms = 30000) =>
    new Promise((resolve, reject) => {
      if (child.exitCode !== null || child.signalCode !== null) return reject(new Error('the program has ended'));
      const id = next++;
      const timer = setTimeout(() => {
        pending.delete(id);
        reject(new Error(`no answer from the page to ${op}`));
      }, ms);
      pending.set(id, { resolve, reject, timer });
      hook.write(JSON.stringify({ id, op, script, args }) + '\n');
    });
  const executeScript = (script, args = []) => request('execute', script, args);
  // The page of the window's own origin, loaded; marked to tell a reload.
  const loaded = async (ms = 30000) =>
    waitFor(
      'the page',
      () => request('execute', 'return location.origin === arguments[0] && document.readyState === "complete" && !window.__nalvoHookOld', [origin], 2000),
      ms,
    );
  const elements = new Map();
  const client = {
    executeScript,
    executeAsyncScript: (script, args = []) => request('executeAsync', script, args),
    getUrl: () => request('url'),
    getTitle: () => executeScript('return document.title'),
    async refresh() {
      await executeScript('window.__nalvoHookOld = true');
      await request('reload');
      await loaded();
    },
    // An element is named by its selector; keys are typed into it by the
    // X server's keyboard once it has the focus.
    async findElement(using, selector) {
      if (using !== 'css selector') throw new Error(`find by ${using}`);
      if (!(await executeScript('return document.querySelector(arguments[0]) !== null', [selector]))) throw new Error(`no element ${selector}`);
      const id = `element-${elements.size + 1}`;
      elements.set(id, selector);
      return { 'element-6066-11e4-a52e-4f735466cecf': id };
    },
    async elementSendKeys(id, text) {
      await executeScript('document.querySelector(arguments[0]).focus()', [elements.get(id)]);
      onWindow((win) => execFileSync('xdotool', ['windowfocus', '--sync', win], { stdio: 'pipe' }));
      for (const part of text.split(/(\uE007)/)) {
        if (part === '\uE007') execFileSync('xdotool', ['key', 'Return']);
        else if (part) execFileSync('xdotool', ['type', '--delay', '20', part]);
      }
    },
    deleteSession: async () => {},
  };
  const close = async () => {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {}
    await exited;
    hook.destroy();
    await waitFor('the window to go', async () => !visibleWindow()).catch(() => {});
  };
  try {
    await Promise.race([loaded(60000), exited.then((code) => Promise.reject(new Error(`the program ended (${code})`)))]);
  } catch (e) {
    await close();
    throw e;
  }
  const call = hostCall(client, 'window.__nalvoWebview.call(cmd, args)');
  return { client, driver: child, call, close, origin, port, grabsShortcuts: false };
}

// The account stand-in of tests/fixtures on a port of its own. `immediate`
// sends a browser straight back from the sign-in page, as if its one button
// had been clicked. stop() ends it.
export async function startStandIn({ immediate = false } = {}) {
  const script = path.join(here, '../fixtures/account-standin.js');
  const child = spawn(process.execPath, [script, ...(immediate ? ['--immediate'] : [])], { stdio: ['ignore', 'pipe', 'inherit'] });
  const base = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(JSON.parse(text.slice(0, text.indexOf('\n'))).base);
    });
    child.on('exit', (code) => reject(new Error(`the account stand-in ended (${code})`)));
  });
  const requests = async () => (await fetch(`${base}/__requests`)).json();
  return { base, requests, stop: () => child.kill() };
}

// The environment that makes the system opener hand web addresses to a
// recording "browser": it notes each address in `log` and follows it to the
// end with curl, redirects included (the way back to the sign-in callback).
export function recordingBrowser(work) {
  const root = path.join(work, 'browser');
  const log = path.join(root, 'opened.log');
  fs.mkdirSync(path.join(root, 'data', 'applications'), { recursive: true });
  fs.mkdirSync(path.join(root, 'config'), { recursive: true });
  fs.writeFileSync(
    path.join(root, 'data', 'applications', 'nalvo-recording-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recording browser\nExec=${path.join(here, 'recording-browser')} ${log} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`,
  );
  fs.writeFileSync(
    path.join(root, 'config', 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=nalvo-recording-browser.desktop\nx-scheme-handler/https=nalvo-recording-browser.desktop\n',
  );
  const opened = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean) : []);
  return {
    env: { XDG_CONFIG_HOME: path.join(root, 'config'), XDG_DATA_DIRS: `${path.join(root, 'data')}:/usr/local/share:/usr/share` },
    opened,
  };
}

// Points the page at the stand-in through its own override record of the
// configuration address and reloads it; the presets then name the stand-in.
export async function useStandIn(client, base) {
  await client.executeScript('localStorage.setItem("nalvo_auth_env_config_url", arguments[0])', [`${base}/config-center/api/environments`]);
  await client.refresh();
}

// A real pointer click at the middle of the element, through the X server:
// the first that matches the selector and, when given, whose text matches
// `text` (a regular expression's source). Without a window manager the
// page's (0, 0) is the window's.
export async function pointerClick(client, selector, text = null) {
  const box = await client.executeScript(
    'const [sel, text] = arguments;' +
      'const e = [...document.querySelectorAll(sel)].find((x) => text === null || new RegExp(text).test(x.textContent.trim()));' +
      'if (!e) return null; e.scrollIntoView({ block: "center" }); const r = e.getBoundingClientRect();' +
      'return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]',
    [selector, text],
  );
  if (!box) throw new Error(`nothing to click: ${selector}`);
  onWindow((win) => execFileSync('xdotool', ['mousemove', '--window', win, String(box[0]), String(box[1]), 'click', '1'], { stdio: 'pipe' }));
}

// Text typed by the X server's keyboard into the field of `selector`, with
// Return after it unless enter is false; with click, the pointer clicks into
// the field first. The keys go only once the page has that field focused,
// enabled and writable, in a window that has the keyboard: the page has then
// taken the click, so no key typed after it can reach the page before it.
export async function typeInto(client, selector, text, { click = true, enter = true, ms = 30000 } = {}) {
  if (click) await pointerClick(client, selector);
  await waitFor(`the keyboard in ${selector}`, () =>
    client.executeScript(
      'const a = document.activeElement; return document.hasFocus() && !!a && a.matches(arguments[0]) && !a.disabled && !a.readOnly',
      [selector],
    ),
  ms);
  onWindow((win) => execFileSync('xdotool', ['windowfocus', '--sync', win], { stdio: 'pipe' }));
  if (text) execFileSync('xdotool', ['type', '--delay', '15', text]);
  if (enter) execFileSync('xdotool', ['key', 'Return']);
}

// A real pointer click at a point of the page, through the X server, with
// nothing scrolled first.
export function pointerClickAt(x, y) {
  onWindow((win) => execFileSync('xdotool', ['mousemove', '--window', win, String(Math.round(x)), String(Math.round(y)), 'click', '1'], { stdio: 'pipe' }));
}

// Keys typed by the X server's keyboard into the program's window, one
// xdotool key name (or chord) each: "Tab", "shift+Tab", "Escape".
export function pressKeys(...keys) {
  onWindow((win) => execFileSync('xdotool', ['windowfocus', '--sync', win], { stdio: 'pipe' }));
  for (const key of keys) execFileSync('xdotool', ['key', '--clearmodifiers', key]);
}

// --- X queries: a window may close while xdotool looks at it ---

const sleepSync = (ms) => Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);

// Runs xdotool; its output, or null when it found nothing (status 1, no X
// error). xdotool dies of an X error (BadWindow) when a window it looks at
// closes meanwhile, as the window of the session before does while the next
// one opens: then it is asked again, for up to `ms`.
function xdotool(args, ms = 5000) {
  const end = Date.now() + ms;
  for (;;) {
    const r = spawnSync('xdotool', args, { encoding: 'utf8' });
    if (r.status === 0) return r.stdout.trim();
    const xError = /X Error|BadWindow|BadDrawable|BadMatch/.test(r.stderr ?? '');
    if (!xError && !r.error) return null;
    if (Date.now() > end) throw new Error(`xdotool ${args.join(' ')}: ${r.error ?? r.stderr.trim()}`);
    sleepSync(100);
  }
}

// The program's windows on screen now, each with its process (0 when it has
// none); one that closes while it is looked at is left out.
export function programWindows() {
  const ids = (xdotool(['search', '--onlyvisible', '--name', '^Nalvo-Flarecrest$']) ?? '').split('\n').filter(Boolean);
  const out = [];
  for (const id of ids) {
    const r = spawnSync('xdotool', ['getwindowpid', id], { encoding: 'utf8' });
    if (r.status === 0) out.push({ id, pid: Number(r.stdout.trim()) });
    else if (spawnSync('xwininfo', ['-id', id], { encoding: 'utf8' }).stdout?.includes('IsViewable')) out.push({ id, pid: 0 });
  }
  return out;
}

// The program's window now, or null when none is on screen.
function visibleWindow() {
  return programWindows()[0]?.id ?? null;
}

// The program's window for input: waited for a few seconds (a window of the
// session before may still be closing, the new one not yet mapped).
export function inputWindow(ms = 5000) {
  const end = Date.now() + ms;
  for (;;) {
    const win = visibleWindow();
    if (win) return win;
    if (Date.now() > end) throw new Error('no program window on screen');
    sleepSync(100);
  }
}

// An input action on the window, tried once more on a window found anew when
// the one it was given closed meanwhile.
function onWindow(action) {
  for (let attempt = 0; ; attempt++) {
    const win = inputWindow();
    try {
      return action(win);
    } catch (e) {
      if (attempt >= 2 || !/BadWindow|X Error/.test(String(e.stderr ?? e.message))) throw e;
    }
  }
}

// The named checks of one test program. A failed check prints its reason and
// saves the screen as <prefix>-failed-N.png in outDir; the checks after it
// still run. fail(name, e) counts a failure from outside a check (the
// session's own); finish() prints the count and ends the process, with status
// 1 when anything failed.
export function checks(outDir, prefix) {
  const results = [];
  const fail = (name, e) => {
    results.push(false);
    console.log(`FAIL ${name}: ${e && e.stack ? e.stack : e}`);
    const shot = path.join(outDir, `${prefix}-failed-${results.length}.png`);
    try {
      execFileSync('import', ['-window', 'root', shot]);
      console.log(`     the screen then: ${shot}`);
    } catch {}
  };
  const check = async (name, fn) => {
    try {
      await fn();
      results.push(true);
      console.log(`ok   ${name}`);
    } catch (e) {
      fail(name, e);
    }
  };
  const finish = () => {
    const passed = results.filter(Boolean).length;
    console.log(`${passed} passed, ${results.length - passed} failed`);
    process.exit(passed === results.length ? 0 : 1);
  };
  return { check, fail, finish };
}

// Runs a journey's body: a failure outside its checks counts as the
// session's. Whatever happened, the window open at the end (open(), since a
// journey may start it again) and the stand-in are ended, then finish().
export async function journey({ fail, finish }, { open, standIn }, body) {
  try {
    await body();
  } catch (e) {
    fail('session', e);
  } finally {
    const session = open();
    if (session) await session.close();
    standIn.stop();
  }
  finish();
}

// Polls fn until it gives a true value (a failure counts as false). The
// deadline only ends a wait for a state that never comes: a busy machine of
// two cores may take many seconds to reach one that does.
export async function waitFor(what, fn, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn().catch(() => null);
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// The program opened beside an account stand-in of its own and a recording
// browser, for a journey that starts with the sign-in: signIn() goes through
// it as the user does. env is added to the program's; close() also stops the
// stand-in.
export async function openWithStandIn({ program, work, env = {}, ownEnv }) {
  const standIn = await startStandIn({ immediate: true });
  const browser = recordingBrowser(work);
  let session;
  try {
    session = await openProgram({ program, work, env: { ...env, ...browser.env }, ownEnv, stdio: ['ignore', 'inherit', 'inherit'], logLevel: 'warn' });
  } catch (e) {
    standIn.stop();
    throw e;
  }
  return {
    ...session,
    signIn: () => signInThroughStandIn(session.client, standIn, browser, session.origin),
    close: async () => {
      await session.close();
      standIn.stop();
    },
  };
}

// The whole browser sign-in as a user does it: the page is pointed at the
// stand-in, the pointer clicks "Sign in in Browser", the host opens the
// stand-in's page in the recording browser, which follows the stand-in back
// to the callback; the gate then opens. Checks that the browser got the
// stand-in's sign-in page with a callback on this machine, and that the user
// check carried the stand-in's token from the page's own origin (the session's).
export async function signInThroughStandIn(client, standIn, browser, origin = 'nalvo://localhost') {
  const q = (selector) => client.executeScript('return document.querySelector(arguments[0]) !== null', [selector]);
  await waitFor('the page', async () => (await client.executeScript('return document.readyState', [])) === 'complete');
  await useStandIn(client, standIn.base);
  await waitFor('the sign-in card naming the stand-in', async () =>
    (await q('[data-testid="sign-in-gate"][data-phase="unauthenticated"]')) &&
    (await client.executeScript('return localStorage.getItem("nalvo_cloud_web_url")', [])) === standIn.base,
  );
  const before = browser.opened().length;
  await pointerClick(client, '[data-testid="sign-in-gate"] button');
  await waitFor('the gate to open', async () => !(await q('[data-testid="sign-in-gate"]')));
  const opened = browser.opened().slice(before);
  if (opened.length !== 1 || !opened[0].startsWith(`${standIn.base}/auth/login?toClient=http%3A%2F%2F127.0.0.1%3A`))
    throw new Error(`the browser was sent to ${JSON.stringify(opened)}`);
  const checks = (await standIn.requests()).filter((r) => r.method === 'GET' && r.path === '/api/v1/auth/users');
  const last = checks.at(-1);
  if (!last || !last.authorization?.startsWith('Bearer standin-') || last.origin !== origin)
    throw new Error(`the user check: ${JSON.stringify(checks)}`);
}

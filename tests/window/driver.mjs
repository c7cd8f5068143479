// Starting the program under WebKitWebDriver, shared by the window tests and
// the benchmarks that drive the real window.
import { execFileSync, spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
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

const freePort = () =>
  new Promise((resolve) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });

// Starts the driver and through it the program with --automation. close()
// ends the session and the driver's whole process group, program included.
export async function openProgram({ program, work, env = {}, stdio = 'ignore', logLevel = 'silent' }) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    cwd: work,
    // No update check leaves the machine unless a test points it at its own server.
    // A member given as undefined is left out.
    env: Object.fromEntries(Object.entries({ ...process.env, HOME: work, NALVO_UPDATE_METADATA_URL: ' ', ...env }).filter(([, v]) => v !== undefined)),
    detached: true,
    stdio,
  });
  let client = null;
  const close = async () => {
    if (client) await client.deleteSession().catch(() => {});
    try {
      process.kill(-driver.pid, 'SIGKILL');
    } catch {}
  };
  try {
    for (let t = 0; ; t++) {
      try {
        await fetch(`http://127.0.0.1:${port}/status`);
        break;
      } catch {
        if (t > 200) throw new Error('the driver did not start');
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
  // Calls the host from the page and returns its raw reply. The reply travels
  // back as JSON text: the driver client takes an object with an "error"
  // member for a failure of its own.
  const call = async (cmd, args) =>
    JSON.parse(
      await client.executeAsyncScript(
        'const [cmd, args, done] = arguments;' +
          'window.webkit.messageHandlers.nalvo.postMessage({cmd, args})' +
          '.then((r) => done(typeof r === "string" ? r : JSON.stringify(r)), (e) => done(JSON.stringify({thrown: String(e)})));',
        [cmd, args],
      ),
    );
  return { client, driver, call, close };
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
  const win = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Nalvo-Flarecrest$'], { encoding: 'utf8' }).trim().split('\n')[0];
  execFileSync('xdotool', ['mousemove', '--window', win, String(box[0]), String(box[1]), 'click', '1']);
}

// Polls fn until it gives a true value (a failure counts as false).
export async function waitFor(what, fn, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn().catch(() => null);
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// The whole browser sign-in as a user does it: the page is pointed at the
// stand-in, the pointer clicks "Sign in in Browser", the host opens the
// stand-in's page in the recording browser, which follows the stand-in back
// to the callback; the gate then opens. Checks that the browser got the
// stand-in's sign-in page with a callback on this machine, and that the user
// check carried the stand-in's token from the page's own origin.
export async function signInThroughStandIn(client, standIn, browser) {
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
  if (!last || !last.authorization?.startsWith('Bearer standin-') || last.origin !== 'nalvo://localhost')
    throw new Error(`the user check: ${JSON.stringify(checks)}`);
}

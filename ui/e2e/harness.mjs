// Serves the built page under the app's security policy, starts Debian's
// chromium, and installs a fake host bridge in every page.
import { createServer } from 'node:http';
import { readFile, stat, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const DIST = resolve(here, '../../dist');
export const RESULTS = resolve(here, '../test-results');

export const CSP =
  "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self' https: http:";

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.woff2': 'font/woff2',
  '.json': 'application/json',
};

export async function serveDist(root = DIST) {
  await stat(join(root, 'index.html')).catch(() => {
    throw new Error(`no built page at ${root}; run "npx vite build" in ui/ first`);
  });
  const server = createServer(async (req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    let path = normalize(decodeURIComponent(url.pathname)).replace(/^([/\\])+/, '');
    if (path === '' || path.endsWith('/')) path += 'index.html';
    const file = resolve(root, path);
    if (!file.startsWith(root)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream', 'Content-Security-Policy': CSP, 'Cache-Control': 'no-store' });
      res.end(body);
    } catch {
      res.writeHead(404, { 'Content-Security-Policy': CSP }).end('not found');
    }
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((ok) => server.close(ok)) };
}

export async function launchBrowser(kept = null) {
  // A fresh profile for every run, or one kept across a hard stop; nothing is downloaded.
  const profile = kept ?? (await mkdtemp(join(tmpdir(), 'nalvo-e2e-')));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    viewport: { width: 1200, height: 800 },
  });
  return {
    context,
    profile,
    close: async () => {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/**
 * The fake bridge: records every call, answers from a table the test can
 * change, and lets the test dispatch host events.
 */
function fakeBridge(setup) {
  const calls = [];
  // Signed in unless the journey says otherwise: a stored token the account route accepts.
  const answers = Object.assign(
    { 'plugin:app|version': { ok: true, value: '0.0.0-test' }, 'get_auth_token_for_env': { ok: true, value: setup.signedOut ? '' : 'e2e-token' } },
    setup.answers || {},
  );
  let listenerId = 0;
  window.__fake = {
    calls,
    answers,
    emit(event, payload) {
      window.__fake.lastEmitAt = performance.now();
      window.__nalvoIpc.dispatch([{ event, payload }]);
    },
    listening: new Set(),
  };
  // Pages share one profile: each new tab starts from empty storage and an empty database, a reload keeps them (a browser started again on its profile, too, when asked).
  if (!sessionStorage.getItem('__fake_started')) {
    sessionStorage.setItem('__fake_started', '1');
    if (!setup.keepStorage) {
      localStorage.clear();
      // The saved conversation's database and the other records' copies too: queued before the page opens them.
      indexedDB.deleteDatabase('nalvo-saved-texts');
      indexedDB.deleteDatabase('nalvo-saved-records');
    }
    for (const [k, v] of Object.entries(setup.storage || {})) localStorage.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));
  }
  window.webkit = {
    messageHandlers: {
      nalvo: {
        postMessage(message) {
          const { cmd, args } = message;
          if (cmd === 'plugin:event|listen') {
            window.__fake.listening.add(args.event);
            return Promise.resolve({ ok: true, value: ++listenerId });
          }
          if (cmd === 'plugin:event|unlisten') return Promise.resolve({ ok: true, value: null });
          calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})), at: performance.now() });
          const a = answers[cmd];
          return Promise.resolve(a ?? { ok: true, value: null });
        },
      },
    },
  };
  // The webview library's window: its bound function, and the window's configuration.
  if (setup.webview) window.__nalvoWebview = { call: (cmd, args) => window.webkit.messageHandlers.nalvo.postMessage({ cmd, args }), ...setup.webview };
}

/**
 * The account interface and the configuration service, answered in the browser:
 * the user check accepts any token unless `setup.profile` is a status number.
 */
async function routeAccountServices(page, setup) {
  await page.route(/\/api\/v1\/auth\/users/, (route) => {
    const p = setup.profile ?? { id: 'e2e', nickname: 'E2E User' };
    if (typeof p === 'number') return route.fulfill({ status: p, contentType: 'application/json', body: '{}' });
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ data: p }) });
  });
  await page.route(/\/api\/v1\/auth\/logout/, (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '{}' }));
  await page.route(/\/config-center\/api\/environments/, (route) => route.fulfill({ status: 404, body: '' }));
}

/** A new page with its own storage, the fake bridge and the collected policy faults. */
export async function openPage(browser, serverUrl, setup = {}) {
  const page = await browser.context.newPage();
  const faults = [];
  page.on('console', (m) => {
    const text = m.text();
    if (/Content Security Policy|Refused to/i.test(text)) faults.push(text);
  });
  page.on('pageerror', (e) => faults.push(`page error: ${e.message}`));
  await page.addInitScript(fakeBridge, setup);
  await routeAccountServices(page, setup);
  // The desktop's light or dark preference, as the web view reports it.
  if (setup.colorScheme) await page.emulateMedia({ colorScheme: setup.colorScheme });
  await page.goto(serverUrl);
  await page.waitForSelector('[data-testid="composer-input"]');
  if (!setup.signedOut) await page.waitForSelector('[data-testid="sign-in-gate"]', { state: 'detached' });
  return { page, faults };
}

export const calls = (page) => page.evaluate(() => window.__fake.calls);
export const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
export const answer = (page, cmd, reply) => page.evaluate(([c, r]) => (window.__fake.answers[c] = r), [cmd, reply]);

// The deadline ends only a wait for a state that never comes: a busy machine
// of two cores may take many seconds to reach one that does.
export async function waitFor(fn, { timeout = 60_000, interval = 25, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last instanceof Error ? `: ${last.message}` : ''}`);
    await new Promise((ok) => setTimeout(ok, interval));
  }
}

/**
 * Resolves once the page has drawn a frame and run the task after it: what an
 * input or an event just set off has been handled and drawn, so a check that
 * something did not happen can be made.
 */
export const drawn = (page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0))));

export function assert(cond, message) {
  if (!cond) throw new Error(message);
}

export function assertEqual(actual, expected, message) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${message}\n  expected ${e}\n  actual   ${a}`);
}

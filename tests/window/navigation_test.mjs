// The window stays on its own page. A loopback page of another address
// (127.0.0.2): a link to it that the pointer clicks opens in the system
// browser, a script's navigation to it is refused, and the window goes on
// working, reloaded too. A path of its own origin that names no file leads
// back to its page. In the webview program a document of its own origin
// that is not its page (the page server's 403, as a window that came back
// from elsewhere without its cookie got) takes the window back to its page,
// bridge and all.
// Usage: node navigation_test.mjs <program> <fake-engine.js> <out-dir>
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { checks, openProgram, pointerClick, recordingBrowser, waitFor, workFolder } from './driver.mjs';

const [program, engine, outDir] = process.argv.slice(2).map((p) => path.resolve(p));
fs.mkdirSync(outDir, { recursive: true });
const work = workFolder('nalvo-navigation-', engine);
const webview = path.basename(program).includes('webview');

// The other page, which notes who asked for what: the web view, or the
// recording browser's curl.
const heard = [];
const other = http.createServer((req, res) => {
  heard.push({ url: req.url, agent: req.headers['user-agent'] ?? '' });
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end('<!doctype html><title>Elsewhere</title><h1>Another page of this machine</h1>');
});
await new Promise((ok) => other.listen(0, '127.0.0.2', ok));
const elsewhere = `http://127.0.0.2:${other.address().port}`;
const fromWebView = () => heard.filter((h) => !h.agent.startsWith('curl/'));

const browser = recordingBrowser(work);
const { check, fail, finish } = checks(outDir, webview ? 'navigation-webview' : 'navigation');
let session;
try {
  session = await openProgram({ program, work, env: browser.env, stdio: ['ignore', 'inherit', 'inherit'], logLevel: 'warn' });
  const { client, call, origin } = session;
  const run = (script, args = []) => client.executeScript(script, args);
  // The program's page, a document that has not been marked, answering through its bridge.
  const ownPage = async () =>
    (await run('return location.origin === arguments[0] && document.readyState === "complete" && !window.__navigationMark', [origin])) &&
    JSON.stringify(await call('ping', {})) === JSON.stringify({ ok: true, value: 'pong' });
  await waitFor('the page', ownPage, 30000);

  await check('a navigation elsewhere leaves the window on its page; a clicked link opens in the system browser', async () => {
    await run('window.__navigationMark = "before"');
    // A script's navigation, then a link the user clicks, in this order. The
    // script's waits past a second: WebKit hands a timer set by a script the
    // test runs (which counts as the user's) the user's gesture up to that.
    await run('setTimeout(() => { location.href = arguments[0]; window.__navigationTried = true; }, 1100)', [`${elsewhere}/by-script`]);
    await waitFor('the script to navigate', () => run('return window.__navigationTried === true'));
    await run(
      'const a = document.createElement("a"); a.id = "nalvo-elsewhere"; a.href = arguments[0]; a.textContent = "Elsewhere";' +
        'a.style.cssText = "position:fixed;left:200px;top:200px;padding:40px;z-index:2147483647;background:#fff;color:#000";' +
        'document.body.appendChild(a)',
      [`${elsewhere}/clicked`],
    );
    await pointerClick(client, '#nalvo-elsewhere');
    await waitFor('the system browser to get the link', async () => browser.opened().includes(`${elsewhere}/clicked`));
    await waitFor('the system browser to follow it', async () => heard.some((h) => h.url === '/clicked'));
    if (browser.opened().some((a) => a.includes('/by-script'))) throw new Error(`the script's navigation opened ${JSON.stringify(browser.opened())}`);
    const where = await run('return [location.href, window.__navigationMark]');
    if (!where[0].startsWith(origin) || where[1] !== 'before') throw new Error(`the window is at ${JSON.stringify(where)}`);
    if (fromWebView().length) throw new Error(`the web view went elsewhere: ${JSON.stringify(fromWebView())}`);
    const pong = await call('ping', {});
    if (JSON.stringify(pong) !== JSON.stringify({ ok: true, value: 'pong' })) throw new Error(`ping: ${JSON.stringify(pong)}`);
    execFileSync('import', ['-window', 'root', path.join(outDir, 'navigation-after-elsewhere.png')]);
  });

  await check('going "back" and reloading finds the page with its bridge', async () => {
    await run('history.back()');
    await client.refresh();
    await waitFor('the page again', ownPage, 30000);
    if (fromWebView().length) throw new Error(`the web view went elsewhere: ${JSON.stringify(fromWebView())}`);
  });

  await check('a path of the own origin that names no file takes the window back to its page, each time', async () => {
    // The page drawn, at its own address: a page shell shown at another
    // path would load its files from the wrong place and never start.
    const drawnPage = async () =>
      (await ownPage()) && (await run('return location.pathname === "/index.html" && document.getElementById("root").childElementCount > 0'));
    const asset = await run('return new URL(document.querySelector("script[src]").src).pathname');
    for (const lost of ['/no/such/file.txt', `/no/such${asset}?again=1`]) {
      await run('window.__navigationMark = "before"; setTimeout(() => { location.href = arguments[0]; }, 0)', [`${origin}${lost}`]);
      await waitFor(`the page again after ${lost}`, drawnPage, 30000);
    }
    await client.refresh();
    await waitFor('the page after a reload', drawnPage, 30000);
    execFileSync('import', ['-window', 'root', path.join(outDir, `navigation${webview ? '-webview' : ''}-lost-path.png`)]);
  });

  if (webview) {
    await check('a document of the own origin that is not the page takes the window back to its page', async () => {
      // A stale entry key: the page server answers 403 forbidden.
      await run('window.__navigationMark = "before"; setTimeout(() => { location.href = arguments[0]; }, 0)', [`${origin}/__nalvo/enter?key=stale`]);
      await waitFor('the page again, entered anew', ownPage, 30000);
      execFileSync('import', ['-window', 'root', path.join(outDir, 'navigation-webview-back.png')]);
    });
  }
} catch (e) {
  fail('session', e);
} finally {
  if (session) await session.close();
  other.close();
}
finish();

// The program with every proxy variable naming a recording proxy on another
// loopback address, no_proxy unset, as on many company machines: the page
// loads, signs in through the account stand-in and checks for updates, and
// the proxy hears nothing for an address of this machine. The proxy still
// carries the page's requests to other hosts.
// Usage: node proxy_test.mjs <program> <fake-engine.js> <out-dir>
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { checks, openWithStandIn, waitFor, workFolder } from './driver.mjs';

const [program, engine, outDir] = process.argv.slice(2).map((p) => path.resolve(p));
fs.mkdirSync(outDir, { recursive: true });
const work = workFolder('nalvo-proxy-', engine);

// Keeps the head of every request (a forwarded one names its whole address,
// CONNECT its host and port) and answers 502.
const heard = [];
const proxy = net.createServer((socket) => {
  let head = '';
  socket.on('data', (d) => {
    if (head.includes('\r\n\r\n')) return;
    head += d.toString('latin1');
    if (!head.includes('\r\n\r\n')) return;
    const lines = head.split('\r\n');
    heard.push({ line: lines[0], host: lines.find((l) => /^host:/i.test(l))?.slice(5).trim() ?? '' });
    socket.end('HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
  });
  socket.on('error', () => {});
});
await new Promise((ok) => proxy.listen(0, '127.0.0.2', ok));
const proxyUrl = `http://127.0.0.2:${proxy.address().port}`;

// The update metadata on this machine: the host asks for it with curl.
let metadataAsked = 0;
const metadata = http.createServer((req, res) => {
  metadataAsked++;
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify({ baseVersion: '0.0.1', buildVersion: 0, releaseVersion: '0.0.1', artifacts: [] }));
});
await new Promise((ok) => metadata.listen(0, '127.0.0.1', ok));

const loopbackHost = (text) => /^(\[::1\]|localhost|127\.\d+\.\d+\.\d+)(:\d+)?$/i.test(text);
const loopbackHeard = () =>
  heard.filter(({ line, host }) => {
    const target = line.split(' ')[1] ?? '';
    const authority = target.includes('://') ? target.split('/')[2] : line.startsWith('CONNECT ') ? target : host;
    return loopbackHost(authority ?? '') || loopbackHost(host);
  });

const env = { NALVO_UPDATE_METADATA_URL: `http://127.0.0.1:${metadata.address().port}/update-meta.json` };
// The program's alone: WebKitWebDriver would send its own loopback
// connection to the program through them.
const ownEnv = { no_proxy: undefined, NO_PROXY: undefined };
for (const name of ['http_proxy', 'https_proxy', 'all_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY']) ownEnv[name] = proxyUrl;

const { check, fail, finish } = checks(outDir, 'proxy');
let session;
try {
  session = await openWithStandIn({ program, work, env, ownEnv });
  const { client } = session;

  await check('the page loads and signs in, and the proxy hears nothing for this machine', async () => {
    await session.signIn();
    await waitFor('the update check', async () => metadataAsked > 0);
    const local = loopbackHeard();
    if (local.length) throw new Error(`the proxy heard ${JSON.stringify(local)}`);
    execFileSync('import', ['-window', 'root', path.join(outDir, 'proxy-signed-in.png')]);
  });

  await check('requests to other hosts still go through the proxy', async () => {
    // Fails in the page (502, without the headers a real service sends): only the proxy's record counts.
    await client.executeAsyncScript(
      'const done = arguments[0]; Promise.allSettled([fetch("http://proxied.test/a"), fetch("https://proxied.test/b")]).then(() => done(true));',
      [],
    );
    await waitFor('both at the proxy', async () =>
      heard.some((h) => h.line.startsWith('GET http://proxied.test/a')) && heard.some((h) => h.line.startsWith('CONNECT proxied.test:443')),
    ).catch(() => {
      throw new Error(`the proxy heard ${JSON.stringify(heard)}`);
    });
    const local = loopbackHeard();
    if (local.length) throw new Error(`the proxy heard ${JSON.stringify(local)}`);
  });
} catch (e) {
  fail('session', e);
} finally {
  if (session) await session.close();
  proxy.close();
  metadata.close();
}
finish();

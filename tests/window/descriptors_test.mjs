// The children of the program hold nothing of its own but their three
// streams: the engine started again and curl (the API connection test),
// each started while a connection to the sign-in callback and, in the
// webview program, one to its page server are open in the program. Both
// children are a recording stand-in (tests/fixtures/fd_recorder.cpp) that
// writes the descriptors it got and then runs the real program.
// Usage: node descriptors_test.mjs <program> <fake-engine.js> <out-dir> <fd_recorder>
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { checks, openProgram, pointerClick, programWindows, recordingBrowser, startStandIn, useStandIn, waitFor, workFolder } from './driver.mjs';

const [program, engine, outDir, recorder] = process.argv.slice(2).map((p) => path.resolve(p));
fs.mkdirSync(outDir, { recursive: true });
const work = workFolder('nalvo-descriptors-', engine);
const webview = path.basename(program).includes('webview');

// The engine's node is the one beside its script; curl is the first in PATH.
const records = path.join(work, 'records');
const bin = path.join(work, 'bin');
fs.mkdirSync(records);
fs.mkdirSync(bin);
fs.copyFileSync(recorder, path.join(work, 'sidecar', 'node'));
fs.chmodSync(path.join(work, 'sidecar', 'node'), 0o755);
fs.symlinkSync(recorder, path.join(bin, 'curl'));
const endEngine = path.join(work, 'end-engine');
const ownEnv = { PATH: `${bin}:${process.env.PATH}`, NALVO_FD_RECORD: records, NALVO_FAKE_ENGINE_END_FILE: endEngine };

const recorded = (name) =>
  fs
    .readdirSync(records)
    .filter((f) => f.startsWith(`${name}-`) && f.endsWith('.txt'))
    .map((f) => ({ file: f, lines: fs.readFileSync(path.join(records, f), 'utf8').split('\n').filter(Boolean) }));

// The inodes of the sockets a process holds.
const socketsOf = (pid) => {
  const out = new Set();
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    try {
      const m = fs.readlinkSync(`/proc/${pid}/fd/${fd}`).match(/^socket:\[(\d+)\]$/);
      if (m) out.add(m[1]);
    } catch {}
  }
  return out;
};
// The inode of the socket this machine's tables show for 127.0.0.1:<local> talking to 127.0.0.1:<remote>.
const socketInode = (local, remote) => {
  const hex = (port) => `0100007F:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  for (const row of fs.readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)) {
    const f = row.trim().split(/\s+/);
    if (f[1] === hex(local) && f[2] === hex(remote) && f[9] !== '0') return f[9];
  }
  return null;
};

// A connection that sends the start of a request and then nothing, held
// open by the program while it waits for the rest; its socket there.
async function silentConnection(port, pid, bytes) {
  const socket = net.connect(port, '127.0.0.1');
  socket.on('error', () => {});
  await new Promise((ok, fail) => socket.once('connect', ok).once('error', fail));
  socket.write(bytes);
  const inode = await waitFor(`the program to hold the connection to ${port}`, async () => {
    const i = socketInode(port, socket.localPort);
    return i && socketsOf(pid).has(i) ? i : null;
  });
  return { socket, inode, held: () => socketsOf(pid).has(inode) };
}

const standIn = await startStandIn(); // the browser stays at its sign-in page: the callback keeps listening
const browser = recordingBrowser(work);
const { check, fail, finish } = checks(outDir, webview ? 'descriptors-webview' : 'descriptors');
let session;
const open = [];
try {
  session = await openProgram({ program, work, env: browser.env, ownEnv, stdio: ['ignore', 'inherit', 'inherit'], logLevel: 'warn' });
  const { client, call } = session;
  const pid = webview ? session.driver.pid : (await waitFor('the program\'s window', async () => programWindows()[0]))?.pid;
  if (!pid) throw new Error('the program\'s process was not found');
  await waitFor('the first engine', async () => recorded('node').length === 1);

  // The sign-in's callback listener, open while the browser is at the stand-in.
  await useStandIn(client, standIn.base);
  await waitFor('the sign-in card', async () => client.executeScript('return document.querySelector(\'[data-testid="sign-in-gate"] button\') !== null', []));
  await pointerClick(client, '[data-testid="sign-in-gate"] button');
  const callbackPort = await waitFor('the sign-in page in the browser', async () => {
    const m = decodeURIComponent(browser.opened().at(-1) ?? '').match(/toClient=http:\/\/127\.0\.0\.1:(\d+)\//);
    return m && Number(m[1]);
  });

  // The connections, opened anew for each child: the program gives up on a
  // silent one after a while. A child counts once it was started while both
  // were still held.
  const startWhileHeld = async (name, start) => {
    for (let attempt = 0; attempt < 5; attempt++) {
      const held = [await silentConnection(callbackPort, pid, 'GET /auth/login?trace_id=')];
      if (webview) held.push(await silentConnection(Number(session.port), pid, 'GET /index.html HTTP/1.1\r\n'));
      open.push(...held.map((h) => h.socket));
      const before = recorded(name).length;
      await start();
      const rec = await waitFor(`a record of ${name}`, async () => recorded(name).length > before && recorded(name).at(-1));
      const stillHeld = held.every((h) => h.held());
      for (const h of held) h.socket.destroy();
      if (stillHeld) return { rec, inodes: held.map((h) => h.inode) };
    }
    throw new Error(`no ${name} was started while the connections were held`);
  };
  const judge = ({ rec, inodes }) => {
    const fds = rec.lines.map((l) => Number(l.split(' ')[0])).sort((a, b) => a - b);
    const theirs = rec.lines.filter((l) => inodes.some((i) => l.endsWith(`socket:[${i}]`)));
    if (theirs.length || JSON.stringify(fds) !== '[0,1,2]') throw new Error(`${rec.file}:\n${rec.lines.join('\n')}`);
  };

  await check('the engine started again holds only its three streams', async () => {
    judge(await startWhileHeld('node', async () => fs.writeFileSync(endEngine, '')));
    judge({ rec: recorded('node')[0], inodes: [] }); // and the first, started with the window
  });

  await check('curl of the API connection test holds only its three streams', async () => {
    judge(await startWhileHeld('curl', async () => {
      // Answered once curl is done: not waited for here.
      call('test_api', { apiKey: 'key', baseUrl: 'http://127.0.0.1:9/v1' }).catch(() => {});
    }));
  });
} catch (e) {
  fail('session', e);
} finally {
  for (const s of open) s.destroy();
  if (session) await session.close();
  standIn.stop();
}
finish();

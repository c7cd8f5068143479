// A start that finds the hand-over lock held by another process of the user
// says so at once, in a small window in the system's language, while it
// waits: let go, the start opens its window and the message goes; held past
// the wait, the wait ends as it did before (the GTK program's dialog that
// names the lock, the webview program's window all the same).
// Usage: node lock_wait_test.mjs <program> <fake-engine.js> <out-dir>
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { checks, programWindows, sleep, waitFor, workFolder } from './driver.mjs';

const [program, engine, outDir] = process.argv.slice(2).map((p) => path.resolve(p));
fs.mkdirSync(outDir, { recursive: true });
const work = workFolder('nalvo-lock-wait-', engine);
const webview = path.basename(program).includes('webview');
const { check, fail, finish } = checks(outDir, webview ? 'lock-wait-webview' : 'lock-wait');

const freePort = () =>
  new Promise((resolve) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
const pagePort = String(await freePort());

// The channel's lock, as the program names it: in the home's folder (no
// XDG_RUNTIME_DIR), for the home (GTK program) or the page port (webview).
const fnv1a64 = (text) => {
  let h = 14695981039346656037n;
  for (const byte of Buffer.from(text)) h = BigInt.asUintN(64, (h ^ BigInt(byte)) * 1099511628211n);
  return h.toString(16).padStart(16, '0');
};
const folder = path.join(work, '.nalvo', 'run');
fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
fs.chmodSync(path.join(work, '.nalvo'), 0o700);
fs.chmodSync(folder, 0o700);
const lock = path.join(folder, `${webview ? `page-${pagePort}` : `home-${fnv1a64(work)}`}.lock`);

const x = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
// The visible windows whose name is one of `names`, with their names.
const windowsNamed = (names) => {
  const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', 'Nalvo-Flarecrest'], { encoding: 'utf8' });
  const out = [];
  for (const id of (r.stdout ?? '').split('\n').filter(Boolean)) {
    try {
      const name = x('xdotool', ['getwindowname', id]);
      if (names.includes(name)) out.push({ id, name });
    } catch {}
  }
  return out;
};
const lockHeld = () => spawnSync('flock', ['-n', lock, 'true']).status !== 0;

// Another process of the user holds the lock until it is killed.
async function holdLock() {
  // -o: the lock is flock's own, not inherited by sleep, so it goes with flock.
  const holder = spawn('flock', ['-o', lock, 'sleep', '600'], { stdio: 'ignore' });
  await waitFor('the lock to be held', async () => lockHeld());
  return holder;
}

const started = [];
// The language by LANGUAGE, in a UTF-8 locale that every system has (this
// one may have no Chinese locale: zenity could not take a Chinese title there).
function start(lang) {
  const env = { ...process.env, HOME: work, NALVO_UPDATE_METADATA_URL: ' ', NALVO_PAGE_PORT: pagePort, LANGUAGE: lang, LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8' };
  delete env.XDG_RUNTIME_DIR;
  delete env.NALVO_NO_MESSAGE_BOX;
  const child = spawn(program, [], { cwd: work, env, stdio: ['ignore', 'ignore', 'pipe'] });
  let err = '';
  child.stderr.on('data', (d) => (err += d));
  const ended = new Promise((r) => child.once('exit', (code) => r(code)));
  started.push(child);
  return { child, ended, err: () => err };
}

const waiting = { en_US: 'Nalvo-Flarecrest is waiting', zh_CN: 'Nalvo-Flarecrest 正在等待' };
try {
  await check('the wait is told at once, and a lock let go opens the window', async () => {
    const holder = await holdLock();
    const s = start('en_US');
    const [notice] = await waitFor('the waiting message', async () => windowsNamed([waiting['en_US']]).length && windowsNamed([waiting['en_US']]), 20000);
    if (!lockHeld()) throw new Error('the lock was let go before the message showed');
    // The webview program has made its window by then, and waits with it.
    if (!webview && programWindows().some((w) => w.pid === s.child.pid)) throw new Error('the window opened while the lock was held');
    execFileSync('import', ['-window', 'root', path.join(outDir, webview ? 'lock-wait-webview-en.png' : 'lock-wait-en.png')]);
    holder.kill();
    await waitFor('the program\'s window', async () => programWindows().some((w) => w.pid === s.child.pid), 30000);
    await waitFor('the message to go', async () => !windowsNamed([notice.name]).length, 10000);
    s.child.kill('SIGKILL');
    await s.ended;
    await waitFor('the window to go', async () => programWindows().length === 0, 10000);
  });

  await check('held past the wait, the start ends as before, in the system\'s language', async () => {
    const holder = await holdLock();
    const s = start('zh_CN');
    await waitFor('the waiting message', async () => windowsNamed([waiting['zh_CN']]).length, 20000);
    execFileSync('import', ['-window', 'root', path.join(outDir, webview ? 'lock-wait-webview-zh.png' : 'lock-wait-zh.png')]);
    if (webview) {
      // Its page port is its own: it opens its window, which later starts cannot find.
      await waitFor('the program\'s window', async () => programWindows().some((w) => w.pid === s.child.pid), 60000);
      if (!lockHeld()) throw new Error('the lock was let go');
      await waitFor('the message to go', async () => !windowsNamed([waiting['zh_CN']]).length, 10000);
      s.child.kill('SIGKILL');
    } else {
      const title = 'Nalvo-Flarecrest 无法启动';
      const dialog = await waitFor('the dialog that names the lock', async () =>
        (spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(s.child.pid)], { encoding: 'utf8' }).stdout ?? '').split('\n').filter(Boolean)[0], 60000);
      if (x('xdotool', ['getwindowname', dialog]) !== title) throw new Error(`the dialog is named ${x('xdotool', ['getwindowname', dialog])}`);
      if (!lockHeld()) throw new Error('the lock was let go');
      await waitFor('the message to go', async () => !windowsNamed([waiting['zh_CN']]).length, 10000);
      if (!s.err().includes(`${lock} has been held by another start of the program`)) throw new Error(`it said: ${s.err()}`);
      execFileSync('import', ['-window', 'root', path.join(outDir, 'lock-wait-refused.png')]);
      x('xdotool', ['windowfocus', '--sync', dialog]);
      x('xdotool', ['key', 'Return']);
      const code = await Promise.race([s.ended, sleep(15000).then(() => 'still running')]);
      if (code !== 1) throw new Error(`the start ended with ${code}`);
    }
    holder.kill();
  });
} catch (e) {
  fail('session', e);
} finally {
  for (const p of started) {
    try {
      p.kill('SIGKILL');
    } catch {}
  }
  await waitFor('the windows to go', async () => programWindows().length === 0, 10000).catch(() => {});
}
finish();

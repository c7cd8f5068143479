// Each program as the user's one instance (the webview program's on its page
// port, the GTK program's on its home folder), in real processes under X: a
// second start brings the running window forward from under another window
// and ends with status 0, never showing a window of its own; a start of the
// GTK program that cannot use the channel's folder says why in a dialog and
// opens no window; "restart_app" from the page ends this instance and the new
// one opens its window.
// Usage: node instance_test.mjs <program> <fake-engine.js> <out-dir>
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { checks, openProgram, programWindows, sleep, waitFor, workFolder } from './driver.mjs';

const [program, fakeEngine, outDir] = process.argv.slice(2).map((p) => path.resolve(p));
fs.mkdirSync(outDir, { recursive: true });
const work = workFolder('nalvo-instance-', fakeEngine);

const { check, fail, finish } = checks(outDir, 'instance');

const webview = path.basename(program) === 'nalvo-flarecrest-webview-hooked';
const xdotool = (args) => {
  try {
    return x('xdotool', args);
  } catch {
    return null;
  }
};
const x = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
// The root's children from the top of the stack down.
const stacking = () =>
  x('xwininfo', ['-root', '-children'])
    .split('\n')
    .map((l) => l.match(/^\s+(0x[0-9a-f]+)/)?.[1])
    .filter(Boolean)
    .map((id) => Number.parseInt(id, 16));
// Alive and not a zombie (the GTK program is the driver's child, reaped by it).
const alive = (pid) => {
  try {
    return !/^\d+ \(.*\) Z/.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
};

const started = [];
let session;
try {
  // Without XDG_RUNTIME_DIR, as on a system that sets none: the channel's
  // folder is then the one in the home.
  session = await openProgram({ program, work, env: { XDG_RUNTIME_DIR: undefined }, stdio: ['ignore', 'inherit', 'inherit'] });
  // The same user and home as the running one: the GTK program's instance is
  // the home's, the webview program's its page port's.
  const env = { ...process.env, HOME: work, NALVO_UPDATE_METADATA_URL: ' ' };
  delete env.XDG_RUNTIME_DIR;
  if (webview) env.NALVO_PAGE_PORT = session.port;
  // The program itself: the webview program's process, the GTK program's the
  // driver's child.
  const [first] = await waitFor('the program\'s window', async () => {
    const w = programWindows();
    return w.length === 1 && (!webview || w[0].pid === session.driver.pid) && w;
  });

  await check('a second start brings the running window forward and ends with status 0', async () => {
    // Another window over it, with the focus.
    const cover = spawn('xmessage', ['-geometry', '1400x900+0+0', 'over the program'], { stdio: 'ignore' });
    started.push(cover);
    await waitFor('the covering window', async () => {
      const top = stacking().at(0);
      return top !== undefined && top !== Number(first.id) && x('xdotool', ['getwindowfocus']) !== first.id;
    }, 10000).catch(() => {});
    const second = spawn(program, [], { cwd: work, env, stdio: ['ignore', 'ignore', 'inherit'] });
    started.push(second);
    const ended = new Promise((r) => second.once('exit', r));
    // Looked for all along: a window of its own shown for a moment counts.
    let own = null;
    let running = true;
    const watching = (async () => {
      while (running) {
        own ??= programWindows().find((w) => w.pid === second.pid) ?? null;
        await sleep(50);
      }
    })();
    const code = await Promise.race([ended, sleep(60000).then(() => 'still running')]);
    running = false;
    await watching;
    if (code !== 0) throw new Error(`the second start ended with ${code}`);
    if (own) throw new Error(`the second start showed a window of its own: ${JSON.stringify(own)}`);
    await waitFor('the first window on top, with the focus', async () => stacking().at(0) === Number(first.id) && x('xdotool', ['getwindowfocus']) === first.id);
    const windows = programWindows();
    if (windows.length !== 1 || windows[0].pid !== first.pid) throw new Error(`windows now: ${JSON.stringify(windows)}`);
    execFileSync('import', ['-window', 'root', path.join(outDir, 'raised.png')]);
    cover.kill();
  });

  // The GTK program holds no port: a start that cannot use the channel
  // cannot know of the window that runs, and opens none of its own. It says
  // why in a dialog, in the system's language.
  if (!webview) {
    await check('a refused channel folder is named in a dialog in either language, and no second window opens', async () => {
      const folder = path.join(work, '.nalvo', 'run');
      const rows = [
        { mode: 0o777, lang: 'en_US.UTF-8', title: 'Nalvo-Flarecrest cannot start', shot: 'refused-en.png' },
        { mode: 0o711, lang: 'zh_CN.UTF-8', title: 'Nalvo-Flarecrest 无法启动', shot: 'refused-zh.png' },
      ];
      for (const row of rows) {
        fs.chmodSync(folder, row.mode);
        try {
          const lenv = { ...env, LANG: row.lang, LC_ALL: row.lang };
          delete lenv.LANGUAGE;
          const second = spawn(program, [], { cwd: work, env: lenv, stdio: ['ignore', 'ignore', 'pipe'] });
          started.push(second);
          let err = '';
          second.stderr.on('data', (d) => (err += d));
          const ended = new Promise((r) => second.once('exit', r));
          // Found by its process: the name, in Chinese, is compared here.
          const dialog = await waitFor(`the dialog "${row.title}"`, async () =>
            (xdotool(['search', '--onlyvisible', '--pid', String(second.pid)]) ?? '').split('\n').filter(Boolean)[0], 30000);
          const shown = x('xdotool', ['getwindowname', dialog]);
          if (shown !== row.title) throw new Error(`the dialog is named ${JSON.stringify(shown)}`);
          const mode = `0${row.mode.toString(8)}`;
          if (!err.includes(`${folder} is open to other accounts (mode ${mode})`)) throw new Error(`it said: ${err}`);
          if (programWindows().some((w) => w.pid === second.pid)) throw new Error('the refused start opened a window of its own');
          execFileSync('import', ['-window', 'root', path.join(outDir, row.shot)]);
          x('xdotool', ['windowfocus', '--sync', dialog]);
          x('xdotool', ['key', 'Return']);
          const code = await Promise.race([ended, sleep(60000).then(() => 'still running')]);
          if (code !== 1) throw new Error(`the refused start ended with ${code}`);
          const windows = programWindows();
          if (windows.length !== 1 || windows[0].pid !== first.pid) throw new Error(`windows now: ${JSON.stringify(windows)}`);
        } finally {
          fs.chmodSync(folder, 0o700);
        }
      }
    });
  }

  // The webview program holds the page's port, and says why it opens no second window.
  if (webview) {
    await check('a channel folder open to others is named at once, not waited on', async () => {
      const folder = path.join(work, '.nalvo', 'run');
      fs.chmodSync(folder, 0o755);
      try {
        const second = spawn(program, [], { cwd: work, env: { ...env, NALVO_NO_MESSAGE_BOX: '1' }, stdio: ['ignore', 'ignore', 'pipe'] });
        started.push(second);
        let err = '';
        second.stderr.on('data', (d) => (err += d));
        const t0 = Date.now();
        const code = await Promise.race([new Promise((r) => second.once('exit', r)), sleep(60000).then(() => 'still running')]);
        if (code !== 1 || Date.now() - t0 > 5000) throw new Error(`the second start ended with ${code} after ${Date.now() - t0} ms`);
        if (!err.includes(`${folder} is open to other accounts (mode 0755)`)) throw new Error(`it said: ${err}`);
      } finally {
        fs.chmodSync(folder, 0o700);
      }
    });
  }

  await check('restart_app ends this instance and the new one opens its window', async () => {
    // The GTK program is the driver's child, not ours: its status is not
    // ours to see, only its end.
    const old = { pid: first.pid };
    const ended = webview
      ? new Promise((r) => session.driver.once('exit', (code, signal) => r(code ?? signal)))
      : waitFor('the old instance to end', async () => !alive(first.pid), 60000).then(() => 0, () => 'still running');
    // The answer may not outrun the exit.
    const reply = await Promise.race([session.call('restart_app', {}).catch(() => null), ended.then(() => null)]);
    if (reply !== null && reply?.ok === false) throw new Error(`restart_app: ${JSON.stringify(reply)}`);
    const code = await Promise.race([ended, sleep(60000).then(() => 'still running')]);
    if (code !== 0) throw new Error(`the old instance ended with ${code}`);
    const fresh = await waitFor('the new instance\'s window', async () => programWindows().find((w) => w.pid !== old.pid && alive(w.pid)));
    started.push({ kill: () => process.kill(fresh.pid, 'SIGKILL'), pid: fresh.pid });
    if (webview) {
      // It serves the page on the same port (its cookie only: 403 to us).
      const answer = await fetch(`http://127.0.0.1:${session.port}/index.html`);
      if (answer.status !== 403) throw new Error(`the page port answered ${answer.status}`);
    }
    // And its window shows the page, not an empty view.
    await waitFor('the page in the new window', async () => Number(x('import', ['-window', fresh.id, '-colorspace', 'gray', '-format', '%[fx:standard_deviation]', 'info:'])) > 0.02);
    execFileSync('import', ['-window', 'root', path.join(outDir, 'restarted.png')]);
  });
} catch (e) {
  fail('session', e);
} finally {
  for (const p of started) {
    try {
      p.kill('SIGKILL');
    } catch {}
  }
  if (session) await session.close();
  // The restarted instance is no child of ours: gone before the next test's window.
  await waitFor('the windows to go', async () => programWindows().length === 0, 10000).catch(() => {});
}

finish();

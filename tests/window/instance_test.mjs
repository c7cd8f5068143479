// The webview program as the user's one instance on its page port, in real
// processes under X: a second start brings the running window forward and
// ends with status 0; "restart_app" from the page ends this instance and the
// new one, which waited for the port, opens its window.
// Usage: node instance_test.mjs <webview test program> <fake-engine.js> <out-dir>
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { checks, openProgram, sleep, waitFor, workFolder } from './driver.mjs';

const [program, fakeEngine, outDir] = process.argv.slice(2).map((p) => path.resolve(p));
fs.mkdirSync(outDir, { recursive: true });
const work = workFolder('nalvo-instance-', fakeEngine);

const { check, fail, finish } = checks(outDir, 'instance');

const x = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
// The program's windows on screen, with the process each belongs to.
function programWindows() {
  let ids = [];
  try {
    ids = x('xdotool', ['search', '--onlyvisible', '--name', '^Nalvo-Flarecrest$']).split('\n').filter(Boolean);
  } catch {} // none
  return ids.map((id) => ({ id, pid: Number(x('xdotool', ['getwindowpid', id])) }));
}
// The root's children from the top of the stack down.
const stacking = () =>
  x('xwininfo', ['-root', '-children'])
    .split('\n')
    .map((l) => l.match(/^\s+(0x[0-9a-f]+)/)?.[1])
    .filter(Boolean)
    .map((id) => Number.parseInt(id, 16));
const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

const started = [];
let session;
try {
  session = await openProgram({ program, work, stdio: ['ignore', 'inherit', 'inherit'] });
  const env = { ...process.env, HOME: work, NALVO_UPDATE_METADATA_URL: ' ', NALVO_PAGE_PORT: session.port };

  await check('a second start brings the running window forward and ends with status 0', async () => {
    const [first] = programWindows();
    if (!first || first.pid !== session.driver.pid) throw new Error(`the program's window: ${JSON.stringify(programWindows())}`);
    // Another window over it, with the focus.
    const cover = spawn('xmessage', ['-geometry', '1400x900+0+0', 'over the program'], { stdio: 'ignore' });
    started.push(cover);
    await waitFor('the covering window', async () => {
      const top = stacking().at(0);
      return top !== undefined && top !== Number(first.id) && x('xdotool', ['getwindowfocus']) !== first.id;
    }, 10000).catch(() => {});
    const second = spawn(program, [], { cwd: work, env, stdio: 'ignore' });
    started.push(second);
    const code = await Promise.race([new Promise((r) => second.once('exit', r)), sleep(15000).then(() => 'still running')]);
    if (code !== 0) throw new Error(`the second start ended with ${code}`);
    await waitFor('the first window on top, with the focus', async () => stacking().at(0) === Number(first.id) && x('xdotool', ['getwindowfocus']) === first.id, 5000);
    const windows = programWindows();
    if (windows.length !== 1 || windows[0].pid !== first.pid) throw new Error(`windows now: ${JSON.stringify(windows)}`);
    cover.kill();
  });

  await check('restart_app ends this instance and the new one opens its window', async () => {
    const old = session.driver;
    const ended = new Promise((r) => old.once('exit', (code, signal) => r(code ?? signal)));
    // The answer may not outrun the exit.
    const reply = await Promise.race([session.call('restart_app', {}).catch(() => null), ended.then(() => null)]);
    if (reply !== null && reply?.ok === false) throw new Error(`restart_app: ${JSON.stringify(reply)}`);
    const code = await Promise.race([ended, sleep(20000).then(() => 'still running')]);
    if (code !== 0) throw new Error(`the old instance ended with ${code}`);
    const fresh = await waitFor('the new instance\'s window', async () => programWindows().find((w) => w.pid !== old.pid && alive(w.pid)), 30000);
    started.push({ kill: () => process.kill(fresh.pid, 'SIGKILL'), pid: fresh.pid });
    // It serves the page on the same port (its cookie only: 403 to us).
    const answer = await fetch(`http://127.0.0.1:${session.port}/index.html`);
    if (answer.status !== 403) throw new Error(`the page port answered ${answer.status}`);
    // And its window shows the page, not an empty view.
    await waitFor('the page in the new window', async () => Number(x('import', ['-window', fresh.id, '-colorspace', 'gray', '-format', '%[fx:standard_deviation]', 'info:'])) > 0.02, 30000);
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

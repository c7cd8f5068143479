// The program with the scripted engine and the account stand-in of
// tests/fixtures: the page is pointed at the stand-in through its own
// override record of the configuration address, so "Sign in in Browser"
// opens the stand-in's sign-in page in the system browser, whose one button
// signs in. The program runs under WebKitWebDriver only to set that record;
// the window is then the user's. Ends when the window is closed or on Ctrl-C.
// Usage: node demo.mjs <program> <log file>
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openProgram, sleep, startStandIn, useStandIn, workFolder } from '../tests/window/driver.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const [program, logFile] = process.argv.slice(2).map((p) => path.resolve(p));
const work = workFolder('nalvo-demo-', path.join(root, 'tests/fixtures/scripted-engine.js'));
// The engine's "hostile", "rewrite" and "longcode" turns read their texts from next to it.
for (const file of ['hostile-texts.js', 'large-rewrites.js', 'real-texts.js']) fs.copyFileSync(path.join(root, 'tests/fixtures', file), path.join(work, 'sidecar', file));
const log = fs.openSync(logFile, 'a');
// The terminal: scripts/demo sends everything else to the log.
const say = (line) => {
  try {
    fs.writeSync(3, `${line}\n`);
  } catch {
    console.log(line);
  }
};

const standIn = await startStandIn();
let session = null;
let ending = false;
async function end(code) {
  if (ending) return;
  ending = true;
  if (session) await session.close();
  standIn.stop();
  fs.rmSync(work, { recursive: true, force: true });
  process.exit(code);
}
process.on('SIGINT', () => void end(0));
process.on('SIGTERM', () => void end(0));

// The program's data stays in the demo's own home folder; the browser it opens
// still finds the user's choice of browser and its settings.
const realHome = os.homedir();
const dataDirs = process.env.XDG_DATA_DIRS || '/usr/local/share:/usr/share';
// A machine with no default web browser (a bare test machine, often as root)
// gets one for the demo alone: the system's Chromium, in a profile of the demo's.
function ensureBrowser() {
  const probe = spawnSync('gio', ['mime', 'x-scheme-handler/http'], { encoding: 'utf8' });
  if (/Default application/.test(probe.stdout || '')) return;
  const chromium = ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find((p) => fs.existsSync(p));
  if (!chromium) {
    say('demo: no default web browser is set up: open the sign-in address from the log by hand');
    return;
  }
  const apps = path.join(work, 'data', 'applications');
  fs.mkdirSync(apps, { recursive: true });
  const sandbox = process.getuid && process.getuid() === 0 ? ' --no-sandbox' : '';
  fs.writeFileSync(
    path.join(apps, 'nalvo-demo-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Demo browser\nExec=${chromium}${sandbox} --user-data-dir=${path.join(work, 'browser')} --no-first-run %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`,
  );
  fs.writeFileSync(
    path.join(apps, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=nalvo-demo-browser.desktop\nx-scheme-handler/https=nalvo-demo-browser.desktop\n',
  );
}
ensureBrowser();
try {
  session = await openProgram({
    program,
    work,
    env: {
      // The page's web storage among them: the real program's stays untouched.
      XDG_DATA_HOME: path.join(work, 'data'),
      XDG_CACHE_HOME: path.join(work, 'cache'),
      XDG_CONFIG_HOME: process.env.XDG_CONFIG_HOME || path.join(realHome, '.config'),
      // Read the user's settings, write none of them.
      GSETTINGS_BACKEND: 'memory',
      XDG_DATA_DIRS: `${path.join(realHome, '.local/share')}:${dataDirs}`,
      // The build's own metadata address: a placeholder is only noted in the log.
      NALVO_UPDATE_METADATA_URL: undefined,
    },
    stdio: ['ignore', log, log],
  });
  const { client } = session;
  for (let t = 0; (await client.executeScript('return document.readyState', [])) !== 'complete'; t++) {
    if (t > 300) throw new Error('the page did not load');
    await sleep(50);
  }
  await useStandIn(client, standIn.base);
} catch (e) {
  say(`demo: the program did not start (${e.message}); its output is in ${logFile}`);
  await end(1);
}
say(`demo: the window is open, its account service is the stand-in at ${standIn.base}.`);
say('demo: click "Sign in in Browser", then the button on the page that opens in the browser.');
say(`demo: close the window (or press Ctrl-C) to end; the program's output is in ${logFile}`);
// The program's own process is watched, not the page: while the page shows
// an alert every call into it fails, and the window is still open.
const programPid = findProgram(session.driver.pid);
if (!programPid) say('demo: the program\'s process was not found; the demo ends with its driver');
while (running(programPid ?? session.driver.pid)) await sleep(1000);
await end(0);

/** The program among the processes below `root` (the driver starts it), or null. */
function findProgram(root) {
  const parents = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      // The command name in the stat line is in parentheses and may hold blanks.
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  const below = (pid) => {
    for (let p = parents.get(pid); p; p = parents.get(p)) if (p === root) return true;
    return false;
  };
  for (const pid of parents.keys()) {
    if (!below(pid)) continue;
    try {
      if (fs.realpathSync(`/proc/${pid}/exe`) === fs.realpathSync(program)) return pid;
    } catch {
      // not ours to read, or gone
    }
  }
  return null;
}

function running(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

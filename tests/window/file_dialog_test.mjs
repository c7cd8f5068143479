// The system's folder and file dialogs, with the pointer and the keyboard
// through X: the picker's folder dialog cancelled with Escape changes
// nothing; it opens in the home folder (never in the recent files), so a
// folder typed there by a name relative to home becomes the working folder
// the page shows; the attach button's file dialog then opens in that working
// folder, where a file typed by its bare name is attached.
// Usage: node file_dialog_test.mjs <program> <fake-engine.js> <out-dir>
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { checks, openWithStandIn, pointerClick, typeInto, waitFor, workFolder } from './driver.mjs';

const [program, engine, outDir] = process.argv.slice(2).map((p) => path.resolve(p));
fs.mkdirSync(outDir, { recursive: true });
const work = workFolder('nalvo-dialog-', engine);
const engineLog = path.join(work, 'engine-input.log');
const project = path.join(work, 'projects', 'dialog-pick');
fs.mkdirSync(project, { recursive: true });
fs.writeFileSync(path.join(project, 'notes-in-project.txt'), 'notes of the project\n');
// The same name in the home folder: a dialog that opened there would take this one.
fs.writeFileSync(path.join(work, 'notes-in-project.txt'), 'notes of the home folder\n');

const SELECTOR = '[data-testid="workdir-selector"]';
const ADD_NEW = `${SELECTOR} [role="dialog"] > button:last-child`;
const xdo = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
// The top-level windows on screen (GTK 4's dialog has neither name nor class).
const visibleWindows = () =>
  [...execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8' }).matchAll(/^\s+(0x[0-9a-f]+) .*\s(\d+)x(\d+)[+-]/gm)]
    .filter((m) => Number(m[2]) > 50 && Number(m[3]) > 50)
    .map((m) => m[1])
    .filter((id) => {
      try {
        return execFileSync('xwininfo', ['-id', id], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).includes('Map State: IsViewable');
      } catch {
        return false; // gone meanwhile
      }
    });
// What a failed wait for a dialog saw: the windows before and now, and the
// folder the page would open a dialog in (the session's, else the picker's).
const onScreen = async (before) => {
  const named = (id) => {
    try {
      const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
      return `${id} ${info.match(/xwininfo: Window id: \S+ (.*)/)?.[1] ?? ''} ${info.match(/-geometry (\S+)/)?.[1] ?? ''}`;
    } catch {
      return `${id} (gone)`;
    }
  };
  const folders = await session.client
    .executeScript('const s = JSON.parse(localStorage.getItem("nalvo-sessions") || "{}"); const u = JSON.parse(localStorage.getItem("nalvo-ui") || "{}"); return JSON.stringify({ sessions: Object.values(s.state?.sessions ?? s.sessions ?? {}).flat().map((r) => r.workDir), ui: (u.state ?? u).workDir })', [])
    .catch((e) => String(e));
  return `windows before [${before.map(named).join('; ')}], now [${visibleWindows().map(named).join('; ')}], stored folders ${folders}`;
};
const engineLines = () => (fs.existsSync(engineLog) ? fs.readFileSync(engineLog, 'utf8').split('\n') : []);
const workDirLines = () => engineLines().filter((l) => l.includes('"setWorkDir"'));

// A digest of what the window shows, to wait for a key's effect on a dialog
// that only the X server can see into.
const picture = (win) => execFileSync('import', ['-window', win, '-format', '%#', 'info:'], { encoding: 'utf8', timeout: 5000 }).trim();
// A key for the dialog alone. With no window manager, a window that closes
// hands the focus to the root, whose keys go to the window under the pointer:
// a Return pressed as the dialog closes would reach the page's focused button
// and open a second dialog. With the pointer off every window first, such a
// key reaches no one.
const keyTo = (win, key) => {
  const [width, height] = xdo('getdisplaygeometry').split(/\s+/).map(Number);
  xdo('mousemove', String(width - 1), String(height - 1));
  try {
    xdo('windowfocus', '--sync', win);
  } catch {
    return; // gone meanwhile: nothing to press
  }
  xdo('key', key);
};
// Presses a key in the dialog and waits for its answer: the dialog closes, or
// its picture changes and then holds still (with `settle` false: changes at
// all, as where a text cursor blinks in it from then on).
const answerTo = async (win, key, settle = true) => {
  const before = await Promise.resolve().then(() => picture(win)).catch(() => null); // null: gone meanwhile
  let last = before;
  keyTo(win, key);
  await waitFor(`the dialog to answer ${key}`, async () => {
    if (!visibleWindows().includes(win)) return true;
    const now = picture(win);
    if (!settle) return now !== before;
    const still = now !== before && now === last;
    last = now;
    return still;
  }, 10000);
};

const { check, fail, finish } = checks(outDir, 'dialog');
let session;
try {
  session = await openWithStandIn({ program, work, env: { NALVO_FAKE_ENGINE_LOG: engineLog } });
  const { client } = session;
  const js = (script, args = []) => client.executeScript(script, args);
  const shown = () => js('return document.querySelector(arguments[0] + " > button span")?.textContent ?? null', [SELECTOR]);
  await session.signIn();
  await pointerClick(client, '[data-mode="cowork"]');
  await waitFor('the working-folder picker', () => js('return document.querySelector(arguments[0]) !== null', [SELECTOR]));
  const before = await shown();

  // Opens the picker's folder dialog with the pointer; answers the dialog's window.
  const openDialog = async () => {
    if (!(await js('return document.querySelector(arguments[0]) !== null', [ADD_NEW]))) await pointerClick(client, `${SELECTOR} > button`);
    await waitFor('the picker', () => js('return document.querySelector(arguments[0]) !== null', [ADD_NEW]));
    const windows = visibleWindows();
    await pointerClick(client, ADD_NEW);
    const dialog = await waitFor('the folder dialog', async () => visibleWindows().find((w) => !windows.includes(w)));
    // No window manager gives it the focus; the keys then go to it.
    await waitFor('the folder dialog to take the focus', async () => {
      xdo('windowfocus', '--sync', dialog);
      return Number(xdo('getwindowfocus')) === Number(dialog);
    }, 10000);
    return dialog;
  };

  await check('Escape closes the folder dialog and nothing changes', async () => {
    const dialog = await openDialog();
    keyTo(dialog, 'Escape');
    await waitFor('the dialog to close', async () => !visibleWindows().includes(dialog));
    // The page has its answer once a later call of ours is answered, and the
    // engine would have had a folder before a later line of ours.
    await session.call('ping', {});
    await session.call('switch_model', { model: 'after-the-dialog' });
    await waitFor('our line at the engine', async () => engineLines().some((l) => l.includes('after-the-dialog')));
    if ((await shown()) !== before) throw new Error(`cancelling changed the working folder: ${await shown()}`);
    if (workDirLines().length) throw new Error(`cancelling sent ${workDirLines()}`);
  });

  // Types `name` into the dialog's location entry and presses Return until the dialog takes it.
  const typeIntoDialog = async (dialog, name) => {
    await answerTo(dialog, 'ctrl+l', false);
    // The dialog takes the keys in order: the typed path is in the entry before Return.
    xdo('type', '--delay', '20', name);
    // GTK 3 first takes the entry's completion of a folder's name ("dialog-pick/")
    // and opens the folder; the next Return chooses it.
    for (let presses = 0; visibleWindows().includes(dialog); presses++) {
      if (presses === 3) throw new Error(`Return does not choose ${name}`);
      await answerTo(dialog, 'Return');
    }
  };

  await check('the folder dialog opens in the home folder: a folder named from there becomes the working folder', async () => {
    const dialog = await openDialog();
    // Relative to the folder the dialog shows: taken only where that is home.
    await typeIntoDialog(dialog, path.relative(work, project));
    await waitFor('the chosen folder in the picker', async () => (await shown()) === 'dialog-pick');
    await waitFor('the folder sent to the engine', async () => workDirLines().some((l) => l.includes(JSON.stringify(project))));
    await client.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));', []);
    execFileSync('import', ['-window', 'root', path.join(outDir, 'dialog.png')]);
  });

  await check('the file dialog opens in the working folder: a file named there is attached', async () => {
    const windows = visibleWindows();
    await pointerClick(client, '[data-testid="attach-button"]');
    const dialog = await waitFor('the file dialog', async () => visibleWindows().find((w) => !windows.includes(w))).catch(async (e) => {
      throw new Error(`${e.message}: ${await onScreen(windows)}`);
    });
    await waitFor('the file dialog to take the focus', async () => {
      xdo('windowfocus', '--sync', dialog);
      return Number(xdo('getwindowfocus')) === Number(dialog);
    }, 10000);
    execFileSync('import', ['-window', 'root', path.join(outDir, 'file-dialog.png')]);
    await typeIntoDialog(dialog, 'notes-in-project.txt');
    await waitFor('the file among the attachments', () =>
      js('return [...document.querySelectorAll(\'[data-testid="attachment-chip"]\')].some((c) => c.textContent.includes("notes-in-project.txt"))'),
    );
    // Which of the two files it was: the one the engine is sent.
    await typeInto(client, '[data-testid="composer-input"]', 'read it');
    const sent = await waitFor('the message with its attachment at the engine', async () => engineLines().find((l) => l.includes('"send"') && l.includes('read it')));
    if (!sent.includes('notes of the project') || sent.includes('notes of the home folder')) throw new Error(`the attached file was not the working folder's: ${sent}`);
  });
} catch (e) {
  fail('session', e);
} finally {
  if (session) await session.close();
}
finish();

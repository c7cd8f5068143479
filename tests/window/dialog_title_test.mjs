// The system's open dialogs the page opens carry a title, and buttons, in
// the system's language, English or Chinese, never the program's name: the
// working folder's "Add New Project" and the attach button, in a run of the
// program in each language.
// Usage: node dialog_title_test.mjs <program> <fake-engine.js> <out-dir>
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { checks, openWithStandIn, pointerClick, waitFor, workFolder } from './driver.mjs';

const [program, engine, outDir] = process.argv.slice(2).map((p) => path.resolve(p));
fs.mkdirSync(outDir, { recursive: true });
const webview = path.basename(program).includes('webview');
const { check, fail, finish } = checks(outDir, webview ? 'dialog-title-webview' : 'dialog-title');

const SELECTOR = '[data-testid="workdir-selector"]';
const ADD_NEW = `${SELECTOR} [role="dialog"] > button:last-child`;
const xdo = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();
const visibleWindows = () =>
  [...execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8' }).matchAll(/^\s+(0x[0-9a-f]+) .*\s(\d+)x(\d+)[+-]/gm)]
    .filter((m) => Number(m[2]) > 50 && Number(m[3]) > 50)
    .map((m) => m[1])
    .filter((id) => {
      try {
        return execFileSync('xwininfo', ['-id', id], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).includes('Map State: IsViewable');
      } catch {
        return false;
      }
    });
const nameOf = (win) => {
  try {
    return xdo('getwindowname', win);
  } catch {
    return '';
  }
};

// The language by LANGUAGE, in a UTF-8 locale every system has.
const rows = [
  { language: 'en_US', folder: 'Choose a Folder', files: 'Choose Files' },
  { language: 'zh_CN', folder: '选择文件夹', files: '选择文件' },
];

for (const row of rows) {
  const work = workFolder('nalvo-dialog-title-', engine);
  let session;
  try {
    session = await openWithStandIn({ program, work, ownEnv: { LANGUAGE: row.language, LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8' } });
    const { client } = session;
    const js = (script, args = []) => client.executeScript(script, args);
    await session.signIn();
    await pointerClick(client, '[data-mode="cowork"]');
    await waitFor('the working-folder picker', () => js('return document.querySelector(arguments[0]) !== null', [SELECTOR]));

    // Opens a dialog by clicking `selector`; its window, titled, then closed again.
    const dialogTitled = async (selector, title, shot) => {
      const windows = visibleWindows();
      await pointerClick(client, selector);
      const dialog = await waitFor(`the dialog "${title}"`, async () => visibleWindows().find((w) => !windows.includes(w) && nameOf(w) === title), 20000).catch(() => {
        throw new Error(`the new windows are named ${JSON.stringify(visibleWindows().filter((w) => !windows.includes(w)).map(nameOf))}`);
      });
      execFileSync('import', ['-window', 'root', path.join(outDir, shot)]);
      await waitFor('the dialog to take the focus', async () => {
        xdo('windowfocus', '--sync', dialog);
        return Number(xdo('getwindowfocus')) === Number(dialog);
      }, 10000);
      xdo('key', 'Escape');
      await waitFor('the dialog to close', async () => !visibleWindows().includes(dialog));
    };

    await check(`${row.language}: the folder dialog is titled "${row.folder}"`, async () => {
      await pointerClick(client, `${SELECTOR} > button`);
      await waitFor('the picker', () => js('return document.querySelector(arguments[0]) !== null', [ADD_NEW]));
      await dialogTitled(ADD_NEW, row.folder, `${webview ? 'webview-' : ''}folder-dialog-${row.language}.png`);
    });

    await check(`${row.language}: the attach dialog is titled "${row.files}"`, async () => {
      if (await js('return document.querySelector(arguments[0]) !== null', [ADD_NEW])) xdo('key', 'Escape');
      await waitFor('the picker closed', async () => !(await js('return document.querySelector(arguments[0]) !== null', [ADD_NEW])));
      await dialogTitled('[data-testid="attach-button"]', row.files, `${webview ? 'webview-' : ''}file-dialog-${row.language}.png`);
    });
  } catch (e) {
    fail(`session ${row.language}`, e);
  } finally {
    if (session) await session.close();
  }
}
finish();

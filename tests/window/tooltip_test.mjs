// A page element's tooltip is as wide as its text: a short Chinese title
// shows on one line, as tall as a short English one, never broken after half
// its characters. Looked for as the window the tooltip opens on the X server.
// Usage: node tooltip_test.mjs <program> <fake-engine.js> <out-dir>
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { checks, inputWindow, openProgram, sleep, waitFor, workFolder } from './driver.mjs';

const [program, engine, outDir] = process.argv.slice(2).map((p) => path.resolve(p));
fs.mkdirSync(outDir, { recursive: true });
const webview = path.basename(program).includes('webview');
const prefix = webview ? 'tooltip-webview' : 'tooltip';

// The windows the X server shows now, by id, with their size.
function shownWindows() {
  const tree = execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8' });
  const out = new Map();
  for (const [, id] of tree.matchAll(/^\s+(0x[0-9a-f]+)\s/gm)) {
    let info;
    try {
      info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    } catch {
      continue; // gone meanwhile
    }
    if (!info.includes('IsViewable')) continue;
    const n = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
    out.set(id, { width: n('Width'), height: n('Height') });
  }
  return out;
}

const { check, fail, finish } = checks(outDir, prefix);
let session;
try {
  session = await openProgram({ program, work: workFolder('nalvo-tooltip-', engine) });
  const run = (script, args = []) => session.client.executeScript(script, args);

  // The tooltip of an element with this title, as the pointer comes to rest on it.
  const tooltipOf = async (title, shot) => {
    await run(
      'document.getElementById("nalvo-tip")?.remove(); const b = document.createElement("button"); b.id = "nalvo-tip"; b.title = arguments[0];' +
        'b.textContent = "?"; b.style.cssText = "position:fixed;left:300px;top:300px;width:120px;height:60px;z-index:2147483647";' +
        'document.body.appendChild(b)',
      [title],
    );
    const win = inputWindow();
    execFileSync('xdotool', ['mousemove', '--window', win, '20', '20']);
    await waitFor('no tooltip', async () => ![...shownWindows().values()].some((w) => w.width < 800 && w.height < 200), 10000);
    const before = shownWindows();
    execFileSync('xdotool', ['mousemove', '--window', win, '350', '320']);
    await sleep(100);
    execFileSync('xdotool', ['mousemove', '--window', win, '360', '330']);
    const tip = await waitFor(`the tooltip "${title}"`, async () => [...shownWindows()].find(([id]) => !before.has(id))?.[1], 20000);
    execFileSync('import', ['-window', 'root', path.join(outDir, `${prefix}-${shot}.png`)]);
    return tip;
  };

  await check('a short Chinese title shows on one line, as a short English one does', async () => {
    const english = await tooltipOf('Select working directory', 'english');
    const chinese = await tooltipOf('选择工作目录', 'chinese');
    if (chinese.height >= 1.5 * english.height || chinese.width < english.width / 4)
      throw new Error(`the Chinese tooltip ${JSON.stringify(chinese)} beside the English ${JSON.stringify(english)}`);
  });
} catch (e) {
  fail('session', e);
} finally {
  if (session) await session.close();
}
finish();

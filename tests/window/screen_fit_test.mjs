// The window opens fully on a screen smaller than the size it asks for
// (1200x800 on 1024x700), and on a larger one the webview program's window
// opens centred (GTK 4 places no window itself): each on a display of the
// test's own, so the screen's size is the test's to choose.
// Usage: node screen_fit_test.mjs <program> <fake-engine.js> <out-dir>
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const [program, engine, outDir] = process.argv.slice(2).map((p) => path.resolve(p));
fs.mkdirSync(outDir, { recursive: true });
const webview = path.basename(program).includes('webview');

// A display of the given size; -displayfd: the server picks a free display
// and names it once it takes connections.
async function startDisplay(screen) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${screen.width}x${screen.height}x24`, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(`:${text.trim()}`);
    });
    xvfb.once('exit', (code) => reject(new Error(`Xvfb ended (${code})`)));
  });
  return { display, stop: () => xvfb.kill() };
}

// Everything after, the driver's X queries too, on the test's display.
const first = await startDisplay({ width: 1024, height: 700 });
process.env.DISPLAY = first.display;
const { checks, openProgram, programWindows, waitFor, workFolder } = await import('./driver.mjs');

const geometry = (id) => {
  const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
  const n = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  return { x: n('Absolute upper-left X'), y: n('Absolute upper-left Y'), width: n('Width'), height: n('Height') };
};

const { check, fail, finish } = checks(outDir, `screen-fit-${path.basename(program)}`);
const screens = [
  { width: 1024, height: 700, centred: false },
  { width: 1920, height: 1080, centred: webview },
];
for (const [i, screen] of screens.entries()) {
  const display = i === 0 ? first : await startDisplay(screen);
  process.env.DISPLAY = display.display;
  let session;
  try {
    session = await openProgram({ program, work: workFolder('nalvo-screen-', engine) });
    const what = `the window lies within the ${screen.width}x${screen.height} screen${screen.centred ? ', centred' : ''}`;
    await check(what, async () => {
      // As it settles: the page has loaded by now, the window is on screen.
      const inside = (g) => g.x >= 0 && g.y >= 0 && g.x + g.width <= screen.width && g.y + g.height <= screen.height;
      const centred = (g) => Math.abs(2 * g.x + g.width - screen.width) <= 1 && Math.abs(2 * g.y + g.height - screen.height) <= 1;
      let last = null;
      await waitFor('the window in its place', async () => {
        const win = programWindows()[0];
        if (!win) return false;
        last = geometry(win.id);
        return inside(last) && last.width >= 800 && last.height >= 600 && (!screen.centred || centred(last));
      }, 10000).catch(() => {
        throw new Error(`the window: ${JSON.stringify(last)}`);
      });
      execFileSync('import', ['-window', 'root', path.join(outDir, `screen-fit-${path.basename(program)}-${screen.width}.png`)]);
    });
  } catch (e) {
    fail('session', e);
  } finally {
    if (session) await session.close();
    display.stop();
  }
}
finish();

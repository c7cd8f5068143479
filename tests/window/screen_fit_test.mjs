// The window opens fully on a screen smaller than the size it asks for
// (1200x800 on 1024x700): on a display of the test's own, so the screen's
// size is the test's to choose.
// Usage: node screen_fit_test.mjs <program> <fake-engine.js> <out-dir>
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const [program, engine, outDir] = process.argv.slice(2).map((p) => path.resolve(p));
fs.mkdirSync(outDir, { recursive: true });

const SCREEN = { width: 1024, height: 700 };
// -displayfd: the server picks a free display and names it once it takes connections.
const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${SCREEN.width}x${SCREEN.height}x24`, '-nolisten', 'tcp'], {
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
// Everything after, the driver's X queries too, on that display.
process.env.DISPLAY = display;
const { checks, openProgram, programWindows, waitFor, workFolder } = await import('./driver.mjs');

const geometry = (id) => {
  const info = execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' });
  const n = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  return { x: n('Absolute upper-left X'), y: n('Absolute upper-left Y'), width: n('Width'), height: n('Height') };
};

const { check, fail, finish } = checks(outDir, `screen-fit-${path.basename(program)}`);
let session;
try {
  session = await openProgram({ program, work: workFolder('nalvo-screen-', engine) });
  await check(`the window lies within the ${SCREEN.width}x${SCREEN.height} screen`, async () => {
    // As it settles: the page has loaded by now, the window is on screen.
    const inside = (g) => g.x >= 0 && g.y >= 0 && g.x + g.width <= SCREEN.width && g.y + g.height <= SCREEN.height;
    let last = null;
    await waitFor('the window inside the screen', async () => {
      const win = programWindows()[0];
      if (!win) return false;
      last = geometry(win.id);
      return inside(last) && last.width >= 800 && last.height >= 600;
    }, 10000).catch(() => {
      throw new Error(`the window: ${JSON.stringify(last)}`);
    });
    execFileSync('import', ['-window', 'root', path.join(outDir, `screen-fit-${path.basename(program)}.png`)]);
  });
} catch (e) {
  fail('session', e);
} finally {
  if (session) await session.close();
  xvfb.kill();
}
finish();

// Full Diff in the real window, from the click to the lines on the screen:
// the click goes through the X server and the screen itself is watched
// (click_watch), so what counts is what the user sees. Behind the dialog is
// a long conversation (an answer of about 317,000 characters), as a user's
// window has after a while. Each figure is the median of five opens, with
// their range: when the dialog's rows first changed on the screen (its
// frame) and when they last did (its lines, or its panel for the floor).
// The floor, in the same run: a bare panel of the same size and place, shown
// by a script at the click, what any dialog costs this window.
// Usage (under X, from the checkout): node ui/bench/window-diff.mjs <program> [click_watch]
// (the GTK program, or the webview program's test build, nalvo-flarecrest-webview-hooked)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { inputWindow, pointerClick, sleep, waitFor, workFolder } from '../../tests/window/driver.mjs';
import { composerShown, openSignedIn, startTurn } from './window.mjs';

const require = createRequire(import.meta.url);
const { largeRewrites } = require('../../tests/fixtures/large-rewrites.js');
const here = path.dirname(fileURLToPath(import.meta.url));
const fixtures = path.join(here, '../../tests/fixtures');
const program = path.resolve(process.argv[2] ?? 'build/native/nalvo-flarecrest');
const watcher = path.resolve(process.argv[3] ?? path.join(path.dirname(program).replace(/\/tests\/window$/, ''), 'bench', 'click_watch'));
const OPENS = 5;
const AIM = 100;

const work = workFolder('nalvo-diff-bench-', path.join(fixtures, 'scripted-engine.js'));
for (const file of ['long-session.js', 'real-texts.js', 'hostile-texts.js']) fs.copyFileSync(path.join(fixtures, file), path.join(work, 'sidecar', file));
const [rewrite] = largeRewrites(1, 4000);

/** Runs in the page: a bare panel where the dialog's stands, shown by a click on a button of its own. */
const FLOOR = `
  const layer = document.createElement('div');
  // Beside the page's root, not in it: the page's own elements stay as they are.
  document.body.append(layer);
  const button = document.createElement('button');
  button.textContent = 'floor';
  button.dataset.testid = 'bench-floor';
  button.style.cssText = 'position:fixed;left:45vw;bottom:40vh;z-index:40;padding:4px';
  button.onclick = () => {
    const panel = document.createElement('div');
    panel.dataset.testid = 'bench-floor-panel';
    panel.className = 'fixed inset-0 z-50 flex items-center justify-center bg-black/40';
    panel.innerHTML = '<div class="h-[80vh] w-[90vw] rounded-xl border border-border bg-card shadow-xl"></div>';
    panel.onclick = () => panel.remove();
    layer.append(panel);
  };
  layer.append(button);`;

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const figure = (v) => `${median(v).toFixed(0)} ms (${Math.min(...v).toFixed(0)}-${Math.max(...v).toFixed(0)})`;

const session = await openSignedIn({ program, work });
try {
  const { client } = session;
  const js = (src, args = []) => client.executeScript(src, args);
  await composerShown(client);
  await startTurn(client, 'longanswer 0');
  await waitFor('the long answer', () => js('return document.querySelectorAll("[data-role=assistant]").length > 0 && !document.querySelector("[data-live]")'), 180_000);
  // The greeting's turn holds at its permission prompt: the rewrite's change joins it there.
  const input = await client.findElement('css selector', '[data-testid="composer-input"]');
  await client.elementSendKeys(Object.values(input)[0], 'Tidy greet.js\uE007');
  await waitFor('the permission prompt', () => js('return !!document.querySelector("[data-testid=permission-prompt] button")'));
  await js(
    'const id = JSON.parse(localStorage.getItem("nalvo-sessions")).activeSessionId.chat;' +
      'window.__nalvoIpc.dispatch([{ event: "sidecar:changeRecorded", payload: { sessionId: id, ...arguments[0], toolCallId: "bench_rewrite" } }])',
    [rewrite],
  );
  await pointerClick(client, '[data-testid="permission-prompt"] button');
  await waitFor('the end of the turn', () => js('return document.querySelectorAll("[data-testid=full-diff]").length === 2 && !document.querySelector("[data-live]")'));
  await js(FLOOR);
  await sleep(1000);

  /** Opens by a click on `selector` and closes again: the screen's first and last change after the click. */
  const open = async (selector, close) => {
    const box = await js(
      'const e = document.querySelector(arguments[0]); e.scrollIntoView({ block: "center" }); const r = e.getBoundingClientRect();' +
        'return [r.left + r.width / 2, r.top + r.height / 2, innerWidth, innerHeight].map(Math.round)',
      [selector],
    );
    await sleep(500);
    const [x, y, w, h] = box;
    // The first rows of the dialog: inside its panel, below its header, clear of its edges and scroll bars.
    const left = Math.round(w * 0.05) + 60;
    const top = Math.round(h * 0.1) + 50;
    const rect = [left, top, Math.min(440, Math.round(w * 0.4)), 110];
    const out = execFileSync(watcher, [inputWindow(), x, y, ...rect].map(String), { encoding: 'utf8' });
    const [first, last] = out.trim().split(' ').map(Number);
    await js(close);
    await sleep(800);
    return { first, last };
  };
  const cases = [
    ['a bare panel (floor)', '[data-testid="bench-floor"]', 'document.querySelector("[data-testid=bench-floor-panel]").click()'],
    ['a 3-line change', '[data-file="src/greet.js"] [data-testid="full-diff"]', 'document.querySelector("[data-testid=diff-close]").click()'],
    [`a ${rewrite.before.split('\n').length - 1}-line rewrite`, `[data-file="${rewrite.filePath}"] [data-testid="full-diff"]`, 'document.querySelector("[data-testid=diff-close]").click()'],
  ];
  const results = cases.map(() => []);
  // Taken in turns, so that a busy moment of the machine falls on all alike.
  for (let k = 0; k < OPENS; k++) for (const [i, [, selector, close]] of cases.entries()) results[i].push(await open(selector, close));
  console.log(`Full Diff in the window (${path.basename(program)}), a long conversation behind it: click to screen, median of ${OPENS} (range)`);
  for (const [i, [name]] of cases.entries()) {
    const r = results[i];
    console.log(`  ${name.padEnd(22)} frame ${figure(r.map((x) => x.first))}, lines ${figure(r.map((x) => x.last))}`);
  }
  const floor = median(results[0].map((x) => x.last));
  const small = median(results[1].map((x) => x.last));
  console.log(`  the 3-line change over the floor: ${(small - floor).toFixed(0)} ms (aim: its lines within ${AIM} ms of the click)`);
} finally {
  await session.close();
}

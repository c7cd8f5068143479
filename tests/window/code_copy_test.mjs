// Long code answers and large rewrites in the real window: the scripted
// engine streams a 20,000-character TypeScript file in 40 tokens, then a turn
// that writes six 20,000-line files anew, then a Python file of 300
// functions. Each code answer is drawn as one code block to its end, the
// wheel scrolls up to the block's header as a person would, the pointer
// clicks its Copy, and the clipboard, read through X, holds exactly the code.
// Usage: node code_copy_test.mjs <program> <scripted-engine.js> <out-dir>
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { checks, inputWindow, openWithStandIn, pointerClick, sleep, typeInto, waitFor, workFolder } from './driver.mjs';

const require = createRequire(import.meta.url);
const [program, engine, outDir] = process.argv.slice(2).map((p) => path.resolve(p));
fs.mkdirSync(outDir, { recursive: true });
const work = workFolder('nalvo-code-copy-', engine);
const texts = path.join(path.dirname(engine), 'real-texts.js');
fs.copyFileSync(texts, path.join(work, 'sidecar', 'real-texts.js'));
const answers = require(texts).codeAnswers;
const codeOf = (language) => answers.find((c) => c.language === language).blocks()[0];
const large = path.join(path.dirname(engine), 'large-rewrites.js');
fs.copyFileSync(large, path.join(work, 'sidecar', 'large-rewrites.js'));

const { check, fail, finish } = checks(outDir, 'code-copy');
let session;
try {
  session = await openWithStandIn({ program, work, env: { NALVO_SCRIPT_STEP_MS: '30' } });
  const { client } = session;
  const run = (script, args = []) => client.executeScript(script, args);
  const q = (selector) => run('return document.querySelector(arguments[0]) !== null', [selector]);
  const turnEnded = async () => !(await q('[data-live]')) && (await q('[data-testid="composer-input"]'));
  const JUMP = 'button[aria-label="Jump to latest"], button[aria-label="跳到最新"]';
  // Back at the end first, as a person would after scrolling up to a Copy: the list keeps the place the user scrolled to.
  const send = async (text) => {
    if (await q(JUMP)) {
      await pointerClick(client, JUMP);
      await waitFor('the list at its end', async () => !(await q(JUMP)));
    }
    await typeInto(client, '[data-testid="composer-input"]', text);
  };
  // The last answer's one code block, whole, then its Copy clicked after the wheel brings its header into view.
  const copiedWhole = async (code, shot) => {
    await waitFor('the answer parsed and drawn', async () => !(await q('[data-md-pending]')));
    if (!(await q('html[data-markdown-parse="worker"]'))) throw new Error('the answer was not parsed in the worker');
    const shown = await run('const m = [...document.querySelectorAll("[data-role=assistant]")].pop(); return [...m.querySelectorAll(".code-block")].map((b) => [...b.querySelectorAll("code")].map((c) => c.textContent))');
    if (shown.length !== 1 || shown[0].length !== 1) throw new Error(`code blocks and their code elements: ${JSON.stringify(shown.map((b) => b.length))}`);
    if (shown[0][0] !== code) throw new Error(`the block holds ${shown[0][0].length} of the ${code.length} characters`);
    if (await q('[data-role="assistant"] [data-plain-text]')) throw new Error('part of an answer is drawn as written');
    const w = inputWindow();
    const copy = () =>
      run('const r = [...document.querySelectorAll(".code-block button")].pop().getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2), r.top >= 120 && r.bottom <= innerHeight - 140]');
    const list = await run('const r = document.querySelector("[data-testid=message-list]").getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]');
    execFileSync('xdotool', ['mousemove', '--window', w, String(list[0]), String(list[1])]);
    for (let i = 0; i < 1500 && !(await copy())[2]; i++) {
      execFileSync('xdotool', ['click', '4']);
      await sleep(20);
    }
    const [x, y, seen] = await copy();
    if (!seen) throw new Error('the wheel did not bring the block header into view');
    const label = () => run('return [...document.querySelectorAll(".code-block button")].pop().textContent');
    const before = await label();
    execFileSync('xdotool', ['mousemove', '--window', w, String(x), String(y), 'click', '1']);
    await waitFor('the copied mark', async () => (await label()) !== before);
    execFileSync('import', ['-window', 'root', path.join(outDir, shot)]);
    const clip = execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', maxBuffer: 1 << 24 });
    if (clip !== code) throw new Error(`the clipboard holds ${clip.length} characters, not the ${code.length} of the code`);
  };

  await check('a 20,000-character code answer is one code block whose Copy gives exactly its code', async () => {
    await session.signIn();
    await waitFor('the composer', () => q('[data-testid="composer-input"]'));
    await send('longcode please');
    await waitFor('the end of the turn', async () => (await q('.code-block')) && (await turnEnded()));
    await copiedWhole(codeOf('ts'), 'code-copy.png');
  });

  await check('six rewrites of 20,000-line files in one turn: six cards, each shown as replaced whole', async () => {
    await send('rewrite the reports');
    await waitFor('six change cards and the end of the turn', async () => (await run('return document.querySelectorAll("[data-testid=change-card]").length')) === 6 && (await turnEnded()), 60000);
    const whole = await run('return document.querySelectorAll("[data-testid=change-card] [data-testid=change-whole]").length');
    if (whole !== 6) throw new Error(`${whole} of 6 cards say the file was replaced whole`);
    execFileSync('import', ['-window', 'root', path.join(outDir, 'code-copy-rewrites.png')]);
  });

  await check('after the rewrites, a Python file of 300 functions is one code block whose Copy gives exactly its code', async () => {
    await send('longcode python');
    await waitFor('the end of the turn', async () => (await run('return document.querySelectorAll(".code-block").length')) === 2 && (await turnEnded()));
    await copiedWhole(codeOf('python'), 'code-copy-python.png');
  });
} catch (e) {
  fail('session', e);
} finally {
  if (session) await session.close();
  fs.rmSync(work, { recursive: true, force: true });
}
finish();

// A long code answer in the real window: the scripted engine streams a
// 20,000-character TypeScript file in 40 tokens; it is drawn as one code
// block to its end, the wheel scrolls up to the block's header as a person
// would, the pointer clicks its Copy, and the clipboard, read through X,
// holds exactly the code.
// Usage: node code_copy_test.mjs <program> <scripted-engine.js> <out-dir>
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { checks, openWithStandIn, pointerClick, sleep, waitFor, workFolder } from './driver.mjs';

const require = createRequire(import.meta.url);
const [program, engine, outDir] = process.argv.slice(2).map((p) => path.resolve(p));
fs.mkdirSync(outDir, { recursive: true });
const work = workFolder('nalvo-code-copy-', engine);
const texts = path.join(path.dirname(engine), 'real-texts.js');
fs.copyFileSync(texts, path.join(work, 'sidecar', 'real-texts.js'));
const code = require(texts).codeAnswers.find((c) => c.language === 'ts').blocks()[0];

const { check, fail, finish } = checks(outDir, 'code-copy');
let session;
try {
  session = await openWithStandIn({ program, work, env: { NALVO_SCRIPT_STEP_MS: '30' } });
  const { client } = session;
  const run = (script, args = []) => client.executeScript(script, args);
  const q = (selector) => run('return document.querySelector(arguments[0]) !== null', [selector]);

  await check('a 20,000-character code answer is one code block whose Copy gives exactly its code', async () => {
    await session.signIn();
    await waitFor('the composer', () => q('[data-testid="composer-input"]'));
    await pointerClick(client, '[data-testid="composer-input"]');
    execFileSync('xdotool', ['type', '--delay', '15', 'longcode please']);
    execFileSync('xdotool', ['key', 'Return']);
    await waitFor('the end of the turn', async () => (await q('.code-block')) && !(await q('[data-live]')), 30000);
    const shown = await run('return [...document.querySelectorAll(".code-block")].map((b) => [...b.querySelectorAll("code")].map((c) => c.textContent))');
    if (shown.length !== 1 || shown[0].length !== 1) throw new Error(`code blocks and their code elements: ${JSON.stringify(shown.map((b) => b.length))}`);
    if (shown[0][0] !== code) throw new Error(`the block holds ${shown[0][0].length} of the ${code.length} characters`);
    if (await q('[data-role="assistant"] [data-plain-text]')) throw new Error('part of the answer is drawn as written');

    const win = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Nalvo-Flarecrest$'], { encoding: 'utf8' }).trim().split('\n')[0];
    const copy = () =>
      run('const r = document.querySelector(".code-block button").getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2), r.top >= 120 && r.bottom <= innerHeight - 140]');
    const list = await run('const r = document.querySelector("[data-testid=message-list]").getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]');
    execFileSync('xdotool', ['mousemove', '--window', win, String(list[0]), String(list[1])]);
    for (let i = 0; i < 300 && !(await copy())[2]; i++) {
      execFileSync('xdotool', ['click', '4']);
      await sleep(20);
    }
    const [x, y, seen] = await copy();
    if (!seen) throw new Error('the wheel did not bring the block header into view');
    const label = () => run('return document.querySelector(".code-block button").textContent');
    const before = await label();
    execFileSync('xdotool', ['mousemove', '--window', win, String(x), String(y), 'click', '1']);
    await waitFor('the copied mark', async () => (await label()) !== before);
    execFileSync('import', ['-window', 'root', path.join(outDir, 'code-copy.png')]);
    const clip = execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', maxBuffer: 1 << 24 });
    if (clip !== code) throw new Error(`the clipboard holds ${clip.length} characters, not the ${code.length} of the code`);
  });
} catch (e) {
  fail('session', e);
} finally {
  if (session) await session.close();
  fs.rmSync(work, { recursive: true, force: true });
}
finish();

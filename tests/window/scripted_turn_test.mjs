// Through the sign-in gate and one whole turn in the real window: the user
// signs in through the account stand-in (the host's browser sign-in, with a
// recording browser that follows the stand-in's answer back to the callback),
// then the scripted engine plays a turn: the message goes out, the permission
// prompt is answered, the cards and the change arrive, the full diff opens and
// its close button closes it. Then a prompt answered with the pointer hands
// the keyboard back to the composer: a message typed at once arrives whole,
// every character and its Return; and keys typed at once after a click into
// the composer, on a page slow to take the pointer's move before the click,
// arrive whole from the first. Every click is the pointer's, through X.
// Usage: node scripted_turn_test.mjs <program> <scripted-engine.js> <out-dir>
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { checks, openWithStandIn, pointerClick, typeInto, waitFor, workFolder } from './driver.mjs';

const [program, engine, outDir] = process.argv.slice(2).map((p) => path.resolve(p));
fs.mkdirSync(outDir, { recursive: true });
const work = workFolder('nalvo-scripted-', engine);
const engineLog = path.join(work, 'engine-input.log');

const until = (what, fn, ms) => waitFor(what, fn, ms);
const engineLines = () => (fs.existsSync(engineLog) ? fs.readFileSync(engineLog, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);

const { check, fail, finish } = checks(outDir, 'scripted-turn');
let session;
try {
  session = await openWithStandIn({ program, work, env: { NALVO_FAKE_ENGINE_LOG: engineLog, NALVO_SCRIPT_STEP_MS: '30' } });
  const { client } = session;
  const q = (selector) => client.executeScript('return document.querySelector(arguments[0]) !== null', [selector]);
  const text = (selector) => client.executeScript('const e = document.querySelector(arguments[0]); return e ? e.innerText : ""', [selector]);
  const click = (selector) => pointerClick(client, selector);

  await check('a scripted turn in the real window', async () => {
    await session.signIn();

    await until('the composer', () => q('[data-testid="composer-input"]'));
    const input = await client.findElement('css selector', '[data-testid="composer-input"]');
    await client.elementSendKeys(Object.values(input)[0], 'Tidy greet.js\uE007');

    await until('the engine to get the message', async () => engineLines().find((l) => l.method === 'send' && l.params.message === 'Tidy greet.js'));
    await until('the permission prompt', () => q('[data-testid="permission-prompt"]'));
    const args = await text('[data-testid="permission-args"]');
    if (!args.includes('src/greet.js')) throw new Error(`prompt arguments: ${args}`);
    await click('[data-testid="permission-prompt"] button');
    await until('the allow line', async () => engineLines().find((l) => l.method === 'permissionResponse' && l.params.decision === 'allow'));

    await until('the change card', () => q('[data-testid="change-card"]'));
    await until('the end of the turn', async () => !(await q('[data-live]')) && (await text('main')).includes('template string'));
    const cards = await client.executeScript('return document.querySelectorAll("[data-testid=tool-card]").length', []);
    if (cards !== 2) throw new Error(`tool cards: ${cards}`);
    // The answer's texts drawn as Markdown, so that nothing above the card
    // moves between the pointer finding the button and its press.
    await until('the answer drawn', async () => !(await q('[data-md-pending]')));
    await click('[data-testid="full-diff"]');
    await until('the diff dialog', () => q('[data-testid="diff-modal"]'));
    execFileSync('import', ['-window', 'root', path.join(outDir, 'scripted-turn.png')]);
    await click('[data-testid="diff-close"]');
    await until('the dialog to close', async () => !(await q('[data-testid="diff-modal"]')));
    if (engineLines().some((l) => l.method === 'abort')) throw new Error('closing the diff stopped the turn');
  });

  await check('after Allow by the pointer the keyboard is in the composer, and a message typed at once arrives whole', async () => {
    const sends = () => engineLines().filter((l) => l.method === 'send').map((l) => l.params.message);
    const allows = () => engineLines().filter((l) => l.method === 'permissionResponse').length;
    // Mixed case, digits, punctuation and blanks: every key of it has to land in order.
    const FIRST = 'Rename greet to welcome, then add 2 tests: a, b!';
    const NEXT = 'Keep the old name as an alias (deprecated) #42';
    await typeInto(client, '[data-testid="composer-input"]', FIRST);
    await until('the engine to get the message', async () => sends().at(-1) === FIRST);
    await until('the permission prompt', () => q('[data-testid="permission-prompt"]'));
    const answered = allows();
    await click('[data-testid="permission-prompt"] button');
    await until('the answer at the engine', async () => allows() > answered);
    // No click into the composer: the answer itself gave it the keyboard.
    await typeInto(client, '[data-testid="composer-input"]', NEXT, { click: false, ms: 10000 });
    await until('the message typed after Allow at the engine', async () => sends().length >= 3, 60000);
    if (sends().at(-1) !== NEXT) throw new Error(`the engine got ${JSON.stringify(sends().at(-1))}`);
    // Its own turn asks again; answered, it ends.
    await until('the second prompt', () => q('[data-testid="permission-prompt"]'));
    await click('[data-testid="permission-prompt"] button');
    await until('the end of the turn', async () => !(await q('[data-live]')) && !(await q('[data-testid="permission-prompt"]')));
  });

  await check('keys typed at once after a click into the composer arrive whole from the first, also when the page is slow to take the pointer', async () => {
    const sends = () => engineLines().filter((l) => l.method === 'send').map((l) => l.params.message);
    // As a page busy with a long conversation is: every pointer move costs it
    // a moment, until the press. The web view hands the press over only after
    // the move, the keys typed after it at once.
    await client.executeScript(
      'const slow = () => { const t = performance.now(); while (performance.now() - t < 300); };' +
        'addEventListener("mousemove", slow, true);' +
        'addEventListener("mousedown", () => removeEventListener("mousemove", slow, true), { capture: true, once: true });' +
        'document.activeElement?.blur();',
      [],
    );
    const MESSAGE = 'ordinary: Quick, name 3 files!';
    const from = sends().length;
    await click('[data-testid="composer-input"]');
    execFileSync('xdotool', ['type', '--delay', '15', MESSAGE]);
    execFileSync('xdotool', ['key', 'Return']);
    await until('the message at the engine', async () => sends().length > from, 60000);
    if (sends().at(-1) !== MESSAGE) throw new Error(`the engine got ${JSON.stringify(sends().at(-1))}`);
    await until('the end of the turn', async () => !(await q('[data-live]')));
  });
} catch (e) {
  fail('session', e);
} finally {
  if (session) await session.close();
}
finish();

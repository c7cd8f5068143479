// Hostile engine text in a live turn: the page keeps answering, and hidden
// controls show as marks.
import hostile from '../../tests/fixtures/hostile-texts.js';
import { assert, assertEqual, calls, openPage, waitFor } from './harness.mjs';

const { renderTexts, controlTexts } = hostile;
const INPUT = '[data-testid="composer-input"]';
const EN = { 'nalvo-ui': { language: 'en' } };
// Generous for a busy machine; laying out a 20 MiB line as one took longer.
const ANSWER_WITHIN_MS = 8000;

async function startTurn(page, text) {
  await page.fill(INPUT, text);
  await page.press(INPUT, 'Enter');
  const send = await waitFor(async () => (await calls(page)).find((c) => c.cmd === 'send_message' && c.args.message === text), { what: 'the send' });
  return send.args.sessionId;
}

/** Builds the text in the page, sends it as one token, and times until the page draws a frame after it. */
function tokenInPage({ recipe, sessionId }) {
  // The recipe is a function's source; the harness's evaluate runs outside the page's policy.
  const text = (0, eval)(`(${recipe})`)();
  const start = performance.now();
  window.__nalvoIpc.dispatch([{ event: 'sidecar:token', payload: { text: text + '\n\nEND-OF-TOKEN', sessionId } }]);
  return new Promise((done) =>
    requestAnimationFrame(() => setTimeout(() => done({ ms: performance.now() - start, shown: [...document.querySelectorAll('[data-live] .message-content')].pop()?.textContent.endsWith('END-OF-TOKEN') }))),
  );
}

export const journeys = [
  {
    name: 'hostile text: every hostile token leaves the page answering, the 20 MiB ones included',
    async run(browser, url) {
      for (const c of renderTexts) {
        const { page, faults } = await openPage(browser, url, { storage: EN });
        const sessionId = await startTurn(page, 'Hostile');
        const r = await page.evaluate(tokenInPage, { recipe: c.text.toString(), sessionId });
        assert(r.ms < ANSWER_WITHIN_MS, `${c.name}: the page answered after ${Math.round(r.ms)} ms`);
        assert(r.shown, `${c.name}: the end of the token is on the page`);
        // And a click still lands.
        await page.click(INPUT, { timeout: ANSWER_WITHIN_MS });
        assertEqual(faults, [], `${c.name}: no page errors`);
        await page.close();
      }
    },
  },
  {
    name: 'hostile text: hidden controls show as marks in the answer, the tool card and the permission prompt',
    async run(browser, url) {
      const { page } = await openPage(browser, url, { storage: EN });
      const sessionId = await startTurn(page, 'Controls');
      const rlo = controlTexts[0];
      await page.evaluate(
        ([text, sessionId]) =>
          window.__nalvoIpc.dispatch([
            { event: 'sidecar:token', payload: { text: `Run ${text}`, sessionId } },
            { event: 'sidecar:toolCall', payload: { sessionId, id: 'c1', name: 'Bash', args: { command: text }, status: 'running' } },
            { event: 'sidecar:permissionRequest', payload: { sessionId, id: 'p1', toolName: 'Bash', description: text, args: { command: text } } },
          ]),
        [rlo.text, sessionId],
      );
      for (const where of ['[data-live] .message-content', '[data-testid="tool-summary"]', '[data-testid="permission-args"]']) {
        await waitFor(() => page.locator(`${where} [data-control="U+202E"]`).count(), { what: `a U+202E mark in ${where}` });
        const shown = await page.locator(where).first().textContent();
        assert(!shown.includes('\u202E'), `${where} holds no hidden override`);
      }
      await page.close();
    },
  },
];

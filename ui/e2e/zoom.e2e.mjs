// The zoom keys of the webview library's window, from real input: held back
// when the host says zoom hotkeys are off, left alone otherwise.
import { assertEqual, openPage, waitFor } from './harness.mjs';

/** Whether each gesture reached the end of its path with the window's default action taken from it. */
async function gestures(page) {
  await page.evaluate(() => {
    window.__prevented = [];
    const note = (e) => window.__prevented.push(`${e.type}${e.ctrlKey ? '+ctrl' : ''}${e.type === 'keydown' ? ':' + e.code : ''}=${e.defaultPrevented}`);
    window.addEventListener('wheel', note, { passive: true });
    window.addEventListener('keydown', (e) => e.key !== 'Control' && note(e));
  });
  await page.mouse.move(600, 300);
  await page.keyboard.down('Control');
  await page.mouse.wheel(0, -120);
  for (const key of ['Equal', 'Minus', 'Digit0', 'NumpadAdd']) await page.keyboard.press(key);
  await page.keyboard.up('Control');
  await page.mouse.wheel(0, 120);
  await page.keyboard.press('Digit0');
  return waitFor(async () => {
    const seen = await page.evaluate(() => window.__prevented);
    return seen.length >= 7 && seen;
  }, { what: 'the seven gestures to reach the page' });
}

export const journeys = [
  {
    name: 'zoom hotkeys off: Ctrl with the wheel, plus, minus and 0 do not zoom; other keys and the plain wheel pass',
    async run(browser, url) {
      for (const [zoomHotkeys, taken] of [
        [false, true],
        [true, false],
      ]) {
        const { page } = await openPage(browser, url, { storage: { 'nalvo-ui': { language: 'en' } }, webview: { zoomHotkeys } });
        assertEqual(
          await gestures(page),
          [
            `wheel+ctrl=${taken}`,
            `keydown+ctrl:Equal=${taken}`,
            `keydown+ctrl:Minus=${taken}`,
            `keydown+ctrl:Digit0=${taken}`,
            `keydown+ctrl:NumpadAdd=${taken}`,
            'wheel=false',
            'keydown:Digit0=false',
          ],
          `zoomHotkeys ${zoomHotkeys}`,
        );
        await page.close();
      }
    },
  },
];

// The first screen drawn into the built page: taken over by the script when
// nothing stored tells otherwise, replaced when something does, and never
// shown in a language other than the stored one.
import { assertEqual, openPage, waitFor } from './harness.mjs';

/** What the page shows once its markup is parsed, before its script runs. */
function watchDrawn() {
  document.addEventListener('readystatechange', () => {
    if (document.readyState !== 'interactive') return;
    const root = document.getElementById('root');
    window.__drawn = {
      input: document.querySelector('[data-testid="composer-input"]'),
      text: document.querySelector('[data-testid="sign-in-gate"]')?.textContent ?? null,
      visibility: root && getComputedStyle(root).visibility,
    };
  });
}

const cases = [
  // storage, drawn screen taken over, shown before the script, the sign-in card's title
  [{}, true, 'visible', '登录 Nalvo Desktop'],
  [{ 'nalvo-ui': { theme: 'dark' } }, false, 'visible', '登录 Nalvo Desktop'],
  [{ 'nalvo-ui': { language: 'en' } }, false, 'hidden', 'Sign in to Nalvo Desktop'],
];

export const journeys = [
  {
    name: 'first screen: the drawn sign-in check is taken over on a fresh start, replaced when storage differs, hidden in another language',
    async run(browser, url) {
      for (const [storage, takenOver, shown, title] of cases) {
        const what = JSON.stringify(storage);
        const { page, faults } = await openPage(browser, url, { storage, signedOut: true, watch: watchDrawn });
        await page.getByText(title).waitFor();
        const drawn = await page.evaluate(() => ({
          text: window.__drawn.text,
          visibility: window.__drawn.visibility,
          kept: document.contains(window.__drawn.input),
          now: getComputedStyle(document.getElementById('root')).visibility,
        }));
        assertEqual(drawn.text.includes('正在检查登录状态'), true, `the drawn sign-in check, ${what}`);
        assertEqual(drawn.visibility, shown, `the drawn screen before the script, ${what}`);
        assertEqual(drawn.kept, takenOver, `the drawn composer taken over, ${what}`);
        assertEqual(drawn.now, 'visible', `the page shown, ${what}`);
        await waitFor(async () => (await page.locator('[data-testid="composer-input"]').count()) === 1, { what: 'one composer' });
        assertEqual(faults, [], `no page errors or policy faults, ${what}`);
        await page.close();
      }
    },
  },
];

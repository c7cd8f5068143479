// A theme or language chosen in the settings dialog of a restored 40-turn
// session (conversation.js), in the page in Chromium, against the 12-turn
// conversation of the focus journeys in the same run: the conversation drawn
// whole, the dialog opened, a choice clicked, the dialog closed with Escape
// and keys typed into the composer. The figures: from the click to the end
// of the first frame that shows the first key, and the longest time between
// two frames from the click until the keys show.
// Run from ui/ after a build: node bench/settings.mjs
import { createRequire } from 'node:module';
import { ms, pageBench } from './page.mjs';

const require = createRequire(import.meta.url);
const { storedConversation, storedLongSession } = require('../../tests/fixtures/conversation.js');
const TEXT = 'typed on';
const CHANGES = [
  ['dark theme', '[data-theme="dark"]'],
  ['light theme', '[data-theme="light"]'],
  ['English', '[data-language="en"]'],
  ['Chinese', '[data-language="zh"]'],
];

/** Runs in the page: from the first click on a choice, the longest frame and the frames that show the composer's keys. */
function recordInPage(length) {
  const input = document.querySelector('[data-testid="composer-input"]');
  const rec = (window.__settings = { click: 0, longest: 0, shown: 0, done: false });
  let last = 0;
  const tick = (now) => {
    if (rec.click) {
      rec.longest = Math.max(rec.longest, now - Math.max(last, rec.click));
      last = now;
    }
    if (!rec.done) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  document.addEventListener('click', (e) => {
    if (!rec.click && e.target.closest('[data-theme], [data-language]')) rec.click = performance.now();
  }, { capture: true });
  input.addEventListener('input', () => {
    if (input.value.length < 1 || rec.first) return;
    requestAnimationFrame(() => setTimeout(() => (rec.first ||= performance.now()), 0));
  });
  input.addEventListener('input', () => {
    if (input.value.length >= length) requestAnimationFrame(() => setTimeout(() => ((rec.shown ||= performance.now()), (rec.done = true)), 0));
  });
}

async function measure(open, stored) {
  const page = await open({ 'nalvo-ui': { theme: 'light', language: 'zh' }, 'nalvo-sessions': stored });
  await page.waitForSelector('[role="feed"] > article');
  await page.waitForFunction(() => !document.querySelector('[data-md-pending], [data-md-held]') && !!document.querySelector('[data-settled]'), null, { timeout: 120000 });
  await page.waitForTimeout(1000);
  const out = {};
  for (const [name, choice] of CHANGES) {
    await page.click('[data-testid="composer-input"]');
    await page.keyboard.press('Control+,');
    await page.waitForSelector(choice);
    await page.evaluate(recordInPage, TEXT.length);
    await page.click(choice);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.activeElement?.matches('[data-testid="composer-input"]'));
    await page.keyboard.type(TEXT, { delay: 40 });
    await page.waitForFunction(() => window.__settings.done, null, { timeout: 60000 });
    const r = await page.evaluate(() => window.__settings);
    out[name] = { first: r.first - r.click, longest: r.longest };
    await page.fill('[data-testid="composer-input"]', '');
  }
  await page.close();
  return out;
}

await pageBench('settings', async (open) => {
  const floor = await measure(open, storedConversation());
  const long = await measure(open, storedLongSession());
  console.log('settings changed, then keys typed, in the page in Chromium: from the click to the frame that shows the first key, and the longest frame from the click');
  for (const [name] of CHANGES) {
    const f = floor[name];
    const l = long[name];
    console.log(`  ${name.padEnd(12)} floor (12 turns): first key ${ms(f.first)}, longest frame ${ms(f.longest)}; long session (40 turns): first key ${ms(l.first)}, longest frame ${ms(l.longest)}`);
  }
});

// The interface's theme against the desktop's preference: every panel takes
// its colours from the chosen theme alone.
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import conversation from '../../tests/fixtures/conversation.js';
import { assert, assertEqual, emit, openPage, RESULTS, waitFor, calls } from './harness.mjs';

const FOREGROUND = { light: [10, 10, 10], dark: [250, 250, 250] };
const BACKGROUND = { light: [255, 255, 255], dark: [10, 10, 10] };

/** The drawn colour of each element's text, background or ring, as [r, g, b, alpha 0-255], through a canvas. */
function colours(page, selectors, property) {
  return page.evaluate(
    ([list, prop]) => {
      const ctx = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
      const rgba = (css) => {
        ctx.clearRect(0, 0, 1, 1);
        ctx.fillStyle = '#000';
        ctx.fillStyle = css;
        ctx.fillRect(0, 0, 1, 1);
        return Array.from(ctx.getImageData(0, 0, 1, 1).data);
      };
      return list.map((sel) => {
        const el = document.querySelector(sel);
        if (!el) return `missing ${sel}`;
        const style = getComputedStyle(el);
        if (prop !== 'ring') return rgba(style[prop]);
        // A ring is one of the box shadows, the one that is not transparent.
        const shadows = style.boxShadow.match(/(rgba?|oklab|oklch|color)\([^)]*\)/g) ?? [];
        return shadows.map(rgba).find((c) => c[3] > 0) ?? `no ring in ${style.boxShadow}`;
      });
    },
    [selectors, property],
  );
}

const rgb = (c) => (Array.isArray(c) ? c.slice(0, 3) : c);

/** Each element of the conversation with the colours it is drawn in. */
const conversationColours = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('[role="feed"] *')].map((el) => {
      const s = getComputedStyle(el);
      return `${el.tagName} ${s.color} ${s.backgroundColor} ${s.borderTopColor} ${s.colorScheme}`;
    }),
  );

/** A conversation opened in `theme`, drawn whole. */
async function openConversation(browser, url, theme) {
  const opened = await openPage(browser, url, { storage: { 'nalvo-ui': { theme, language: 'en' }, 'nalvo-sessions': conversation.storedConversation() } });
  await opened.page.waitForSelector('[role="feed"] > article');
  await waitFor(async () => opened.page.evaluate(() => !document.querySelector('[data-md-pending], [data-md-held]')), { what: 'the conversation drawn' });
  return opened;
}

export const journeys = [
  {
    name: 'theme: text, dialogs and the dark variants follow the chosen theme on a light and on a dark desktop',
    async run(browser, url) {
      await mkdir(RESULTS, { recursive: true });
      for (const desktop of ['light', 'dark']) {
        for (const theme of ['light', 'dark']) {
          const where = `${theme} theme on a ${desktop} desktop`;
          const { page } = await openPage(browser, url, { colorScheme: desktop, storage: { 'nalvo-ui': { theme, language: 'en' } } });
          assertEqual((await colours(page, ['body'], 'color')).map(rgb), [FOREGROUND[theme]], `body text, ${where}`);

          // The active session row: its ring is the theme's, not the desktop's.
          await page.fill('[data-testid="composer-input"]', 'Hello');
          await page.press('[data-testid="composer-input"]', 'Enter');
          await waitFor(async () => (await calls(page)).some((c) => c.cmd === 'send_message'), { what: 'the send' });
          const sessionId = (await calls(page)).find((c) => c.cmd === 'send_message').args.sessionId;
          await emit(page, 'sidecar:changeRecorded', {
            sessionId, filePath: '/p/a.ts', type: 'edit', before: 'one\ntwo\n', after: 'one\n2\n', toolCallId: 't', stats: { additions: 1, deletions: 1 },
          });
          await emit(page, 'sidecar:complete', { sessionId, usage: { estimatedTokens: 1, contextWindow: 196000 } });

          // The full diff: title, close button and unchanged lines.
          await page.click('[data-testid="full-diff"]');
          await page.waitForSelector('[data-testid="diff-modal"]');
          const diffText = await colours(page, ['[data-testid="diff-title"]', '[data-testid="diff-close"]', '[data-testid="diff-modal"] [data-kind="same"]'], 'color');
          assertEqual(diffText.map(rgb), [FOREGROUND[theme], FOREGROUND[theme], FOREGROUND[theme]], `full diff texts, ${where}`);
          await page.screenshot({ path: join(RESULTS, `theme-${theme}-on-${desktop}-diff.png`) });
          await page.keyboard.press('Escape');
          await page.waitForSelector('[data-testid="diff-modal"]', { state: 'detached' });
          const [ring] = await colours(page, ['[data-testid="session-row"][data-active]'], 'ring');
          assertEqual(rgb(ring), theme === 'dark' ? [255, 255, 255] : [0, 0, 0], `active row ring, ${where}`);

          // The settings dialog: title, labels and the theme buttons.
          await page.locator('[data-testid="top-bar"] button[title]').last().click();
          await page.waitForSelector('[data-testid="settings-dialog"]');
          const settingsText = await colours(page, ['#settings-title', '[data-testid="settings-dialog"] [data-theme="light"]'], 'color');
          assertEqual(settingsText.map(rgb), [FOREGROUND[theme], FOREGROUND[theme]], `settings texts, ${where}`);
          await page.screenshot({ path: join(RESULTS, `theme-${theme}-on-${desktop}-settings.png`) });
          // Native parts (scroll bars, fields) follow the theme too.
          assertEqual(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme), theme, `colour scheme, ${where}`);
          await page.keyboard.press('Escape');
          await page.waitForSelector('[data-testid="settings-dialog"]', { state: 'detached' });
          await page.close();

          // The sign-in card.
          const gate = await openPage(browser, url, { colorScheme: desktop, signedOut: true, storage: { 'nalvo-ui': { theme, language: 'en' } } });
          await gate.page.waitForSelector('#sign-in-title');
          assertEqual((await colours(gate.page, ['#sign-in-title'], 'color')).map(rgb), [FOREGROUND[theme]], `sign-in title, ${where}`);
          const [card] = await colours(gate.page, ['[data-testid="sign-in-gate"] [role="dialog"]'], 'backgroundColor');
          const cardRgb = rgb(card);
          const far = Math.abs(cardRgb[0] - FOREGROUND[theme][0]) > 150;
          assertEqual(far, true, `sign-in card ${JSON.stringify(card)} stands apart from its text, ${where}`);
          assertEqual(Math.abs(cardRgb[0] - BACKGROUND[theme][0]) < 40, true, `sign-in card is the theme's card colour, ${where}`);
          // Cards and dialogs are opaque (the window's web view draws no backdrop blur); the card glows behind with the widest blur.
          assertEqual(card[3], 255, `sign-in card opacity, ${where}`);
          assertEqual(await gate.page.locator('[data-testid="sign-in-glow"]').evaluate((el) => getComputedStyle(el).filter), 'blur(64px)', 'the glow');
          await gate.page.screenshot({ path: join(RESULTS, `theme-${theme}-on-${desktop}-sign-in.png`) });
          await gate.page.close();
        }
      }
    },
  },
  {
    name: 'theme: a conversation switched in the settings shows what is in view in the new theme at once, hides the rest until it takes it, and ends as one opened in that theme',
    async run(browser, url) {
      for (const [from, to] of [['light', 'dark'], ['dark', 'light']]) {
        const { page } = await openConversation(browser, url, from);
        await page.locator('[data-testid="top-bar"] button[title]').last().click();
        await page.waitForSelector('[data-testid="settings-dialog"]');
        // As the root takes the theme, before anything is drawn: what is in view has it, what has not is neither in view nor shown.
        const after = await page.evaluate(
          (theme) =>
            new Promise((resolve) => {
              new MutationObserver((_, o) => {
                o.disconnect();
                const view = document.querySelector('[data-testid="message-list"]').getBoundingClientRect();
                resolve(
                  [...document.querySelectorAll('[data-look]')].map((el) => {
                    const r = el.getBoundingClientRect();
                    const inView = r.bottom > view.top && r.top < view.bottom && r.height > 0;
                    return { inView, look: el.getAttribute('data-look'), stale: el.hasAttribute('data-look-stale'), opacity: getComputedStyle(el).opacity };
                  }),
                );
              }).observe(document.documentElement, { attributes: true, attributeFilter: ['class'] });
              document.querySelector(`[data-testid="settings-dialog"] [data-theme="${theme}"]`).click();
            }),
          to,
        );
        assert(after.some((o) => o.inView) && after.some((o) => o.stale), `some messages in view and some not, ${from} to ${to}: ${JSON.stringify(after)}`);
        for (const o of after) {
          if (o.inView && !o.stale) assertEqual(o.look, to, `a message in view, ${from} to ${to}`);
          else if (o.stale) assertEqual([o.inView, o.opacity], [false, '0'], `a message not switched yet, ${from} to ${to}`);
        }
        await page.keyboard.press('Escape');
        await waitFor(async () => page.evaluate(() => !document.querySelector('[data-look-stale]')), { what: 'every message switched' });
        // A message's own text colour is the one it would take from around it.
        const apart = await page.evaluate(() => [...document.querySelectorAll('[data-look]')].filter((el) => getComputedStyle(el).color !== getComputedStyle(el.parentElement).color).map((el) => el.className));
        assertEqual(apart, [], `parts drawn in another text colour than around them, ${to}`);
        const switched = await conversationColours(page);
        await page.screenshot({ path: join(RESULTS, `theme-switched-to-${to}.png`) });
        await page.close();
        const fresh = await openConversation(browser, url, to);
        assertEqual(switched, await conversationColours(fresh.page), `a conversation switched to ${to} against one opened in it`);
        await fresh.page.close();
      }
    },
  },
];

import { afterEach, describe, expect, it, vi } from 'vitest';
import { LOOK_ATTR, ownLook, showLanguage, showTheme, STALE_ATTR } from './lookByView';

const VIEW = { top: 0, bottom: 600 };

/** A list's view of 600 px with messages at the given tops (200 px high), each holding its look. */
function list(tops: number[]) {
  const view = document.createElement('div');
  view.setAttribute('data-view-root', '');
  view.getBoundingClientRect = () => ({ ...VIEW, left: 0, right: 800, width: 800, height: 600, x: 0, y: 0 }) as DOMRect;
  const messages = tops.map((top) => {
    const m = document.createElement('article');
    m.getBoundingClientRect = () => ({ top, bottom: top + 200, left: 0, right: 800, width: 800, height: 200, x: 0, y: top }) as DOMRect;
    const part = document.createElement('div');
    part.getBoundingClientRect = m.getBoundingClientRect;
    m.append(part);
    view.append(m);
    ownLook(m);
    ownLook(part);
    return m;
  });
  document.body.append(view);
  return messages;
}

const looks = (els: Element[]) => els.map((el) => [el.getAttribute(LOOK_ATTR), el.hasAttribute(STALE_ATTR)]);
const owners = () => [...document.querySelectorAll(`[${LOOK_ATTR}]`)];

async function untilNoneStale() {
  for (let i = 0; i < 200 && document.querySelector(`[${STALE_ATTR}]`); i++) await new Promise((r) => setTimeout(r, 10));
}

afterEach(() => {
  document.body.replaceChildren();
  document.documentElement.classList.remove('dark');
  document.documentElement.removeAttribute('lang');
  document.body.removeAttribute('lang');
});

describe('showTheme', () => {
  it('gives what is in view the theme with the root, hides the rest until each takes it', async () => {
    const [far, near, shown, below] = list([-5000, -300, 100, 900]);
    showTheme(true);
    expect(document.documentElement.classList.contains('dark')).toBe(true);
    expect(looks([shown, shown.firstElementChild!])).toEqual([
      ['dark', false],
      ['dark', false],
    ]);
    // Off the view: the theme left, and not shown.
    expect(looks([far, near, below])).toEqual([
      ['light', true],
      ['light', true],
      ['light', true],
    ]);
    await untilNoneStale();
    expect(looks(owners())).toEqual(owners().map(() => ['dark', false]));
  });

  it('reads no box of a part whose message is off the view: its layout is skipped', () => {
    const [off] = list([-3000, 0]);
    const part = off.firstElementChild as HTMLElement;
    const read = vi.fn(part.getBoundingClientRect);
    part.getBoundingClientRect = read;
    showTheme(true);
    expect(read).not.toHaveBeenCalled();
    expect(looks([part])).toEqual([['light', true]]);
  });

  it('ends in the last theme chosen, and a message made meanwhile takes the root’s', async () => {
    list([-4000, -2000, 0, 2000]);
    showTheme(true);
    showTheme(false);
    showTheme(true);
    const late = document.createElement('article');
    document.querySelector('[data-view-root]')!.append(late);
    ownLook(late);
    expect(looks([late])).toEqual([['dark', false]]);
    await untilNoneStale();
    expect(looks(owners())).toEqual(owners().map(() => ['dark', false]));
  });

  it('changes nothing when the theme stays', () => {
    const messages = list([-3000, 0]);
    showTheme(false);
    expect(looks(messages)).toEqual([
      ['light', false],
      ['light', false],
    ]);
  });
});

describe('showLanguage', () => {
  const tags = (els: Element[]) => els.map((el) => [el.getAttribute('lang'), el.hasAttribute(STALE_ATTR)]);
  // The page as the shell leaves it: the root tagged before the first paint, body given the same.
  const shell = () => {
    document.documentElement.lang = 'zh-CN';
    document.body.lang = 'zh-CN';
  };

  it('tags body and what is in view at once, the root left as the shell tagged it; the rest hidden until each takes the tag', async () => {
    shell();
    const [far, shown, below] = list([-5000, 100, 900]);
    showLanguage('en');
    expect([document.documentElement.lang, document.body.lang]).toEqual(['zh-CN', 'en']);
    expect(tags([shown, shown.firstElementChild!])).toEqual([
      ['en', false],
      ['en', false],
    ]);
    expect(tags([far, below])).toEqual([
      ['zh-CN', true],
      ['zh-CN', true],
    ]);
    await untilNoneStale();
    expect(tags(owners())).toEqual(owners().map(() => ['en', false]));
  });

  it('a theme and a language chosen before the rest took either: each ends in both, and one made meanwhile takes them as made', async () => {
    shell();
    list([-4000, -2000, 0, 2000]);
    showTheme(true);
    showLanguage('en');
    const late = document.createElement('article');
    document.querySelector('[data-view-root]')!.append(late);
    ownLook(late);
    expect([...looks([late])[0], late.lang]).toEqual(['dark', false, 'en']);
    await untilNoneStale();
    expect(owners().map((el) => [el.getAttribute(LOOK_ATTR), el.getAttribute('lang')])).toEqual(owners().map(() => ['dark', 'en']));
  });
});

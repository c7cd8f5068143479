// The theme and the language tag of a long conversation, changed where it
// shows at once and elsewhere a little at a time. Every element takes the
// colour tokens and the language from its ancestors, so a change at the top
// restyled each of the tens of thousands of elements a long conversation has,
// in one task that held the window's input for over a second. Each message,
// and each run of blocks or of a table's rows in it, instead holds its own
// tokens (`data-look`) and its own `lang`, where a change above stops: those
// in view take the new look with the page, the others when the page is idle,
// nearest the view first, or as soon as they come near it. Until then they
// are not shown at all (`data-look-stale`), never in the look that was left.

/** On an element that holds its own look: its theme, "light" or "dark", next to its own `lang`. */
export const LOOK_ATTR = 'data-look';
/** On an element whose look is not the page's yet: not shown until it is. */
export const STALE_ATTR = 'data-look-stale';

/** Elements changed in one idle slice, about what the web view restyles in a few milliseconds. */
const SLICE_ELEMENTS = 2000;
/** A view's height above and below what shows: a message coming within it takes the look at once. */
const NEAR_MARGIN = '100% 0px';

type Look = 'light' | 'dark';

const rootLook = (): Look => (document.documentElement.classList.contains('dark') ? 'dark' : 'light');
/** The interface's language tag: body's once the page has set it, the root's from the first paint before. */
const pageLang = () => document.body.lang || document.documentElement.lang;

/** Set only where it differs: a theme switch leaves each `lang` untouched, a language switch each `data-look`. */
function put(el: Element, name: string, value: string) {
  if (el.getAttribute(name) !== value) el.setAttribute(name, value);
}

function take(el: Element, look: Look, lang: string) {
  put(el, LOOK_ATTR, look);
  if (lang) put(el, 'lang', lang);
  else el.removeAttribute('lang');
  el.removeAttribute(STALE_ATTR);
}

const takePage = (el: Element) => take(el, rootLook(), pageLang());

/** A ref for an element that holds its look: it takes the page's as it is made. */
export function ownLook(el: Element | null) {
  if (el && !el.hasAttribute(LOOK_ATTR)) takePage(el);
}

let waiting: Element[] = [];
let sliceAsked = false;
const observers = new Map<Element, IntersectionObserver>();

function bringUp(el: Element) {
  for (const o of observers.values()) o.unobserve(el);
  if (el.isConnected && el.hasAttribute(STALE_ATTR)) takePage(el);
}

/** Watches a message until it comes within a view's height of its list's view. */
function watch(el: Element, root: Element) {
  if (typeof IntersectionObserver !== 'function') return;
  let o = observers.get(root);
  if (!o) {
    o = new IntersectionObserver((entries) => entries.forEach((e) => e.isIntersecting && bringUp(e.target)), { root, rootMargin: NEAR_MARGIN });
    observers.set(root, o);
  }
  o.observe(el);
}

function slice() {
  sliceAsked = false;
  let spent = 0;
  while (waiting.length && spent < SLICE_ELEMENTS) {
    const el = waiting.shift()!;
    if (!el.isConnected || !el.hasAttribute(STALE_ATTR)) continue;
    spent += el.getElementsByTagName('*').length + 1;
    bringUp(el);
  }
  if (waiting.length) askSlice();
}

/** After the next frame is drawn, so that a key typed meanwhile is drawn first. */
function askSlice() {
  if (sliceAsked) return;
  sliceAsked = true;
  const frame = typeof requestAnimationFrame === 'function' ? requestAnimationFrame : (f: () => void) => setTimeout(f, 16);
  frame(() => setTimeout(slice, 0));
}

/** How far a box stands outside a view, 0 when they meet. */
const distance = (box: DOMRect, view: DOMRect) => Math.max(0, view.top - box.bottom, box.top - view.bottom);

/**
 * A change of the page's look, what holds its own taking it at once where it
 * shows and later elsewhere. The boxes are read before the change: after,
 * reading one would restyle everything there and then. A part of a message
 * off the view stands where its message stands: its own box is not laid out
 * while its message skips its layout.
 */
function bring(change: () => void) {
  const now: Element[] = [];
  const later: [Element, number, Element][] = [];
  const away = new Map<Element, number>();
  for (const el of document.querySelectorAll(`[${LOOK_ATTR}]`)) {
    const view = el.closest('[data-view-root]');
    if (!view) {
      now.push(el);
      continue;
    }
    const message = el.parentElement?.closest(`[${LOOK_ATTR}]`);
    const d = message && away.has(message) ? away.get(message)! : distance(el.getBoundingClientRect(), view.getBoundingClientRect());
    if (d === 0) now.push(el);
    else {
      away.set(el, d);
      later.push([el, d, view]);
    }
  }
  change();
  for (const el of now) takePage(el);
  if (!later.length) return;
  later.sort((a, b) => a[1] - b[1]);
  const stale = new Set<Element>();
  for (const [el, , view] of later) {
    el.setAttribute(STALE_ATTR, '');
    stale.add(el);
    watch(el, view);
  }
  waiting = [...stale, ...waiting.filter((el) => !stale.has(el))];
  askSlice();
}

/** The theme class on the root element. */
export function showTheme(dark: boolean) {
  if ((rootLook() === 'dark') !== dark) bring(() => document.documentElement.classList.toggle('dark', dark));
}

/**
 * The interface's language tag, on body: the root's, given before the first
 * paint, stays, for a change of the root's `lang` restyles every element of
 * the page whatever its own says.
 */
export function showLanguage(tag: string) {
  if (document.body.lang !== tag) bring(() => (document.body.lang = tag));
}

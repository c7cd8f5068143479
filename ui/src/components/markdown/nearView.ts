// Which parts of a message are near the view of the list that scrolls them.
// A part that is not drawn yet holds its place at the height it had when
// last drawn, or at an estimate, and is drawn once it comes within a view's
// height of what shows; once drawn, it stays drawn.
import { useLayoutEffect, useState, type RefObject } from 'react';
import { flushSync } from 'react-dom';
import { drawingWaits } from './drawBudget';
import { streamPace } from './renderPace';
import { nearBusy } from './parseOrder';

/** The element that scrolls the conversation; parts are judged against its view. */
export const VIEW_ROOT_ATTR = 'data-view-root';
/** On a part that holds its place undrawn. */
export const HELD_ATTR = 'data-md-held';
/**
 * On the view's root once messages off screen skip their layout. Parts are
 * drawn ahead only then: before, each one drawn lays out the whole list.
 */
export const SETTLED_ATTR = 'data-settled';
/** Asks a message's text (its .md-doc element) to draw every part, near or not. */
export const DRAW_WHOLE_EVENT = 'md-draw-whole';

/** A view's height above and below what shows. */
const NEAR_MARGIN = '100% 0px';

/** Without an observer (a document with no layout), every part counts as near. */
export const drawsByView = () => typeof IntersectionObserver === 'function';

const observers = new Map<Element | null, IntersectionObserver>();
const watched = new WeakMap<Element, (inView: boolean) => void>();

/** Where a part stands against the view: what its drawing may move. */
export type Side = 'above' | 'view' | 'below';

/** Each list's scroll position as its scroll events last said, and where it stood at the last pass of drawing ahead. */
const tops = new WeakMap<Element, { now: number; passed: number }>();
/** A move of the list past this makes what is nearest its view another part. */
const MOVED_PX = 1500;

/** Follows a list's scroll position from its scroll events, read once when it starts. */
function trackScroll(root: Element | null) {
  if (!root || tops.has(root)) return;
  const top = { now: root.scrollTop, passed: root.scrollTop };
  tops.set(root, top);
  root.addEventListener(
    'scroll',
    () => {
      top.now = root.scrollTop;
      // A jump moves the view: what is nearest it is drawn first.
      if (Math.abs(top.now - top.passed) > MOVED_PX) order = null;
    },
    { passive: true },
  );
}

/** Where a part's box stood against the view when an observer last reported it, and the list's scroll then. */
const seen = new WeakMap<Element, { top: number; bottom: number; viewTop: number; viewBottom: number; at: number; root: Element | null }>();

function see(e: IntersectionObserverEntry, root: Element | null, margin: number) {
  const view = e.rootBounds;
  if (!view) return;
  const box = e.boundingClientRect;
  seen.set(e.target, { top: box.top, bottom: box.bottom, viewTop: view.top + margin, viewBottom: view.bottom - margin, at: (root && tops.get(root)?.now) || 0, root });
}

/** Where the part stands now: where it was seen, moved by the list's scroll since. */
function sideNow(el: Element): Side {
  const s = seen.get(el);
  if (!s) return 'below';
  const moved = ((s.root && tops.get(s.root)?.now) || 0) - s.at;
  if (s.bottom - moved <= s.viewTop) return 'above';
  if (s.top - moved >= s.viewBottom) return 'below';
  return 'view';
}

/**
 * Where an entry's box stands against the view: the observer's root bounds
 * less the margin it was widened by, so that no layout is read for it.
 */
function sideOf(e: IntersectionObserverEntry, margin: (height: number) => number): Side {
  const near = e.rootBounds;
  // Unknown: drawn as what is near, never moving the list.
  if (!near) return 'below';
  const m = margin(near.height);
  const box = e.boundingClientRect;
  if (box.bottom <= near.top + m) return 'above';
  if (box.top >= near.bottom - m) return 'below';
  return 'view';
}

// The near margin is a view's height each way: the widened bounds are three views high.
const nearMargin = (height: number) => height / 3;

function observerFor(root: Element | null): IntersectionObserver {
  let o = observers.get(root);
  if (o) return o;
  trackScroll(root);
  o = new IntersectionObserver(
    (entries) => {
      for (const e of entries) {
        if (!e.isIntersecting) continue;
        const side = sideOf(e, nearMargin);
        if (e.rootBounds) see(e, root, e.rootBounds.height / 3);
        watched.get(e.target)?.(side === 'view');
      }
    },
    { root, rootMargin: NEAR_MARGIN },
  );
  observers.set(root, o);
  return o;
}

const rootOf = (el: Element) => el.closest(`[${VIEW_ROOT_ATTR}]`);

/**
 * Calls `onNear` once, when the element comes near its list's view, saying
 * whether it is in the view itself; gives the call that stops watching.
 */
export function watchNear(el: Element, onNear: (inView: boolean) => void): () => void {
  const o = observerFor(rootOf(el));
  const stop = () => {
    watched.delete(el);
    o.unobserve(el);
  };
  watched.set(el, (inView) => {
    stop();
    onNear(inView);
  });
  o.observe(el);
  return stop;
}

/**
 * A part not to be drawn yet, one to be drawn a frame's worth at a time, one
 * in view: to be drawn at once; one drawn ahead of the view while the page
 * is idle, whole.
 */
export type Nearness = false | 'near' | 'view' | 'ahead';

/**
 * Whether the part whose place `ref` holds is to be drawn: once it came
 * near the view, at once where nothing judges the view, or when `whole`.
 * 'view': it was in the view itself when it came, and what the user looks
 * at is drawn in the next frame, whatever it costs. Until it comes near, the
 * page draws it ahead while idle, nearest the view first (drawAhead).
 */
export function useNear(ref: RefObject<Element | null>, whole = false): Nearness {
  const [near, setNear] = useState<Nearness>(() => (drawsByView() ? false : 'near'));
  // Once drawn whole, it stays drawn.
  if (whole && !near) setNear('near');
  const drawn = near || (whole ? 'near' : false);
  useLayoutEffect(() => {
    const el = ref.current;
    if (drawn || !el) return;
    const stopNear = watchNear(el, (inView) => setNear(inView ? 'view' : 'near'));
    const stopAhead = waitAhead(el, () => {
      stopNear();
      flushSync(() => setNear('ahead'));
    });
    return () => {
      stopNear();
      stopAhead();
    };
  }, [drawn, ref]);
  return drawn;
}

// Drawing ahead. After what is near the view, the rest of every text is
// drawn while the page is idle, the part nearest the view first, so that a
// jump (the scroll bar's thumb, Home, End, Page Up) lands on drawn content.
// Where the parts stand comes from one pass of an observer whose margin
// takes in the whole list; a scroll of the list asks for a new pass.

/** Far enough to take in any conversation: parts past it are drawn last. */
const AHEAD_PX = 1_000_000;
/** How long one slice of drawing ahead may run where the page has no idle callback. */
const SLICE_MS = 8;
/**
 * How long one slice may run where it has: a page with nothing to do gets
 * 50 ms of idle time, and the part drawn last and what follows the slice
 * would take its task past that.
 */
const IDLE_SLICE_MS = 20;

interface Ahead {
  root: Element | null;
  draw: () => void;
}

const ahead = new Map<Element, Ahead>();
/** The parts in the order they are drawn, from the last pass; null: a pass is due. */
let order: Element[] | null = null;
let passing = false;
let sliceAsked = false;

type Deadline = { timeRemaining(): number };
function whenIdle(f: (d: Deadline) => void) {
  if (typeof requestIdleCallback === 'function') {
    return void requestIdleCallback(
      (d) => {
        const end = performance.now() + IDLE_SLICE_MS;
        f({ timeRemaining: () => Math.max(0, Math.min(d.timeRemaining(), end - performance.now())) });
      },
      { timeout: 1000 },
    );
  }
  // Without idle callbacks (some web views): a share of each frame, once it is drawn.
  const frame = typeof requestAnimationFrame === 'function' ? requestAnimationFrame : (g: () => void) => setTimeout(g, 16);
  frame(() =>
    setTimeout(() => {
      const end = performance.now() + SLICE_MS;
      f({ timeRemaining: () => Math.max(0, end - performance.now()) });
    }, 0),
  );
}

function waitAhead(el: Element, draw: () => void): () => void {
  const root = rootOf(el);
  ahead.set(el, { root, draw });
  // A part that comes while parts are being drawn ahead (a table's later
  // pieces, drawn with its first) stands by what was just drawn: it goes
  // first. Past the order, the next pass places it.
  if (order) order.unshift(el);
  trackScroll(root);
  askSlice();
  return () => void ahead.delete(el);
}

function askSlice() {
  if (sliceAsked || ahead.size === 0) return;
  sliceAsked = true;
  whenIdle(slice);
}

/** Orders the waiting parts by their distance from the view, in one pass of an observer per list. */
function pass() {
  passing = true;
  const byRoot = new Map<Element | null, Element[]>();
  for (const [el, a] of ahead) {
    if (!el.isConnected) continue;
    const els = byRoot.get(a.root);
    if (els) els.push(el);
    else byRoot.set(a.root, [el]);
    const top = a.root && tops.get(a.root);
    if (top) top.passed = top.now;
  }
  let left = byRoot.size;
  const found: { el: Element; far: number }[] = [];
  const placed = new Set<Element>();
  const rest: Element[] = [];
  const observing: IntersectionObserver[] = [];
  let ended = false;
  const end = () => {
    ended = true;
    clearTimeout(guard);
    for (const o of observing) o.disconnect();
    passing = false;
  };
  const done = () => {
    if (ended) return;
    end();
    found.sort((a, b) => a.far - b.far);
    order = [...found.map((f) => f.el), ...rest];
    askSlice();
  };
  // An observer that does not report (a list taken away) holds nothing up: the next pass places what is left.
  const guard = setTimeout(() => {
    if (ended) return;
    end();
    askSlice();
  }, 2000);
  if (left === 0) return done();
  for (const [root, els] of byRoot) {
    const o = new IntersectionObserver(
      (entries) => {
        o.disconnect();
        for (const e of entries) {
          const view = e.rootBounds;
          if (!e.isIntersecting || !view || placed.has(e.target)) continue;
          placed.add(e.target);
          const side = sideOf(e, () => AHEAD_PX);
          see(e, root, AHEAD_PX);
          const box = e.boundingClientRect;
          const far = side === 'above' ? view.top + AHEAD_PX - box.bottom : side === 'below' ? box.top - (view.bottom - AHEAD_PX) : 0;
          found.push({ el: e.target, far });
        }
        for (const el of els) if (!placed.has(el)) {
          placed.add(el);
          rest.push(el);
        }
        if (--left === 0) done();
      },
      { root, rootMargin: `${AHEAD_PX}px 0px` },
    );
    observing.push(o);
    for (const el of els) o.observe(el);
  }
}

function unsettled(): boolean {
  const roots = new Set<Element>();
  for (const a of ahead.values()) if (a.root) roots.add(a.root);
  for (const root of roots) if (root.hasAttribute(VIEW_ROOT_ATTR) && !root.hasAttribute(SETTLED_ATTR)) return true;
  return false;
}

function slice(deadline: Deadline) {
  sliceAsked = false;
  if (ahead.size === 0) return;
  // What the view asked for, the parse of what it shows, and the user's typing, come first.
  if (drawingWaits() || nearBusy() || streamPace().delay(performance.now()) > 0 || unsettled()) return void setTimeout(askSlice, 50);
  if (order === null) {
    if (!passing) pass();
    return;
  }
  // Parts drawn may bring new ones (a table's later pieces): they ask for a new pass, after this slice.
  const now = order;
  let at = 0;
  // At least one part: a page never idle gets its callback by the timeout, with no time left.
  let drew = false;
  while (at < now.length) {
    if (!(deadline.timeRemaining() > 0) && drew) break;
    const el = now[at++];
    const a = ahead.get(el);
    if (!a || !el.isConnected) continue;
    ahead.delete(el);
    a.draw();
    drew = true;
  }
  now.splice(0, at);
  if (order === now && !now.length) order = null;
  askSlice();
}

/** Heights parts had when last drawn, by the part's name: a place held again takes it. */
const heights = new Map<string, number>();
const HEIGHTS_KEPT = 20_000;
const names = new WeakMap<Element, string>();
let sizes: ResizeObserver | null = null;

export const heightOf = (name: string): number | undefined => heights.get(name);

function keepHeight(name: string, px: number) {
  if (px <= 0) return;
  heights.delete(name);
  heights.set(name, px);
  if (heights.size > HEIGHTS_KEPT) heights.delete(heights.keys().next().value!);
}

/** A part drawn above the view: the height it had when last seen, while its drawing may move the view. */
const anchored = new Map<Element, { px: number; root: Element; ending: boolean }>();

function resized(entries: ResizeObserverEntry[]) {
  const moves = new Map<Element, number>();
  for (const e of entries) {
    const px = e.borderBoxSize?.[0]?.blockSize ?? e.contentRect.height;
    const n = names.get(e.target);
    if (n) keepHeight(n, px);
    const a = anchored.get(e.target);
    if (!a) continue;
    moves.set(a.root, (moves.get(a.root) ?? 0) + px - a.px);
    a.px = px;
    if (a.ending) anchored.delete(e.target);
  }
  // Once per list, with the heights the observer reports: no layout is read.
  // A list that holds the focus keeps the focused element in place itself (useScrollFollow).
  // A list at its end, or there before this change, follows its end itself
  // (useScrollFollow); read here, after layout, its figures cost no layout.
  for (const [root, by] of moves) {
    if (Math.abs(by) < 0.5 || holdsFocus(root)) continue;
    if (root.scrollHeight - root.scrollTop - root.clientHeight <= 2 + Math.max(0, by)) continue;
    root.scrollTop += by;
  }
}

const holdsFocus = (root: Element) => {
  const focused = document.activeElement;
  return !!focused && focused !== root && root.contains(focused);
};

const observeSize = (el: Element) => {
  sizes ??= new ResizeObserver(resized);
  sizes.observe(el);
};

/** Remembers the drawn part's height under `name` as it changes; gives the call that stops. */
export function rememberHeight(el: Element, name: string): () => void {
  if (typeof ResizeObserver !== 'function') return () => {};
  names.set(el, name);
  observeSize(el);
  return () => {
    names.delete(el);
    anchored.delete(el);
    sizes?.unobserve(el);
  };
}

/**
 * A part just drawn where it held `heldPx`. When its place stood above the
 * view, the list moves by each change of its height while it is drawn, so
 * that what the user reads stays where it was; the heights are those the
 * resize observer reports, so nothing is laid out for it. Gives the call
 * that says its drawing is done: the list follows its next change, then no
 * more (a part's side of the view is known only while it is drawn).
 */
export function keepAbove(el: HTMLElement | null, heldPx: number): () => void {
  const root = el && rootOf(el);
  if (!el || !root || sideNow(el) !== 'above' || typeof ResizeObserver !== 'function') return () => {};
  anchored.set(el, { px: heldPx, root, ending: false });
  observeSize(el);
  return () => {
    const a = anchored.get(el);
    if (!a) return;
    a.ending = true;
    // A last change that never comes leaves nothing behind.
    setTimeout(() => anchored.get(el) === a && anchored.delete(el), 1000);
  };
}

/**
 * Draws every part of the message text that holds `el`, and resolves once
 * all of it is drawn: for what reads the drawn text whole (a table's copy)
 * or looks for an element in it (a link to a footnote).
 */
export function drawWhole(el: Element): Promise<void> {
  const doc = el.closest('.md-doc');
  if (!doc) return Promise.resolve();
  doc.dispatchEvent(new CustomEvent(DRAW_WHOLE_EVENT));
  const frame = (f: () => void) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(f) : setTimeout(f, 16));
  return new Promise((done) => {
    const wait = () => (doc.isConnected && doc.querySelector(`[${HELD_ATTR}], [data-md-pending]`) ? frame(wait) : done());
    wait();
  });
}

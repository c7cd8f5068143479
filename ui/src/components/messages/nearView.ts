// Which parts of a message are near the view of the list that scrolls them.
// A part that is not drawn yet holds its place at the height it had when
// last drawn, or at an estimate, and is drawn once it comes within a view's
// height of what shows; once drawn, it stays drawn.
import { useLayoutEffect, useState, type RefObject } from 'react';

/** The element that scrolls the conversation; parts are judged against its view. */
export const VIEW_ROOT_ATTR = 'data-view-root';
/** On a part that holds its place undrawn. */
export const HELD_ATTR = 'data-md-held';
/** Asks a message's text (its .md-doc element) to draw every part, near or not. */
export const DRAW_WHOLE_EVENT = 'md-draw-whole';

/** A view's height above and below what shows. */
const NEAR_MARGIN = '100% 0px';

/** Without an observer (a document with no layout), every part counts as near. */
export const drawsByView = () => typeof IntersectionObserver === 'function';

const observers = new Map<Element | null, IntersectionObserver>();
const watched = new WeakMap<Element, (inView: boolean) => void>();

function observerFor(root: Element | null): IntersectionObserver {
  let o = observers.get(root);
  if (o) return o;
  o = new IntersectionObserver(
    (entries) => {
      let view: { top: number; bottom: number } | null = null;
      for (const e of entries) {
        if (!e.isIntersecting) continue;
        view ??= root ? root.getBoundingClientRect() : { top: 0, bottom: window.innerHeight };
        const box = e.boundingClientRect;
        watched.get(e.target)?.(box.bottom > view.top && box.top < view.bottom);
      }
    },
    { root, rootMargin: NEAR_MARGIN },
  );
  observers.set(root, o);
  return o;
}

/**
 * Calls `onNear` once, when the element comes near its list's view, saying
 * whether it is in the view itself; gives the call that stops watching.
 */
export function watchNear(el: Element, onNear: (inView: boolean) => void): () => void {
  const o = observerFor(el.closest(`[${VIEW_ROOT_ATTR}]`));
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

/** A part not to be drawn yet, one to be drawn a frame's worth at a time, one in view: to be drawn at once. */
export type Nearness = false | 'near' | 'view';

/**
 * Whether the part whose place `ref` holds is to be drawn: once it came
 * near the view, at once where nothing judges the view, or when `whole`.
 * 'view': it was in the view itself when it came, and what the user looks
 * at is drawn in the next frame, whatever it costs.
 */
export function useNear(ref: RefObject<Element | null>, whole = false): Nearness {
  const [near, setNear] = useState<Nearness>(() => (drawsByView() ? false : 'near'));
  // Once drawn whole, it stays drawn.
  if (whole && !near) setNear('near');
  const drawn = near || (whole ? 'near' : false);
  useLayoutEffect(() => {
    if (drawn || !ref.current) return;
    return watchNear(ref.current, (inView) => setNear(inView ? 'view' : 'near'));
  }, [drawn, ref]);
  return drawn;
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

/** Remembers the drawn part's height under `name` as it changes; gives the call that stops. */
export function rememberHeight(el: Element, name: string): () => void {
  if (typeof ResizeObserver !== 'function') return () => {};
  sizes ??= new ResizeObserver((entries) => {
    for (const e of entries) {
      const n = names.get(e.target);
      if (n) keepHeight(n, e.borderBoxSize?.[0]?.blockSize ?? e.contentRect.height);
    }
  });
  names.set(el, name);
  sizes.observe(el);
  return () => {
    names.delete(el);
    sizes?.unobserve(el);
  };
}

/**
 * A part just drawn where it held `heldPx`: when all of its place was above
 * the view, the list moves by the change of its height, so that what the
 * user reads stays where it was.
 */
export function keepAbove(el: HTMLElement | null, heldPx: number) {
  const list = el?.closest(`[${VIEW_ROOT_ATTR}]`);
  if (!el || !list) return;
  const box = el.getBoundingClientRect();
  if (box.top + heldPx > list.getBoundingClientRect().top) return;
  const moved = box.height - heldPx;
  if (Math.abs(moved) >= 1) list.scrollTop += moved;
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

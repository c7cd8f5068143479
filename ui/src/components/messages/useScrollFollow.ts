import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { writes } from '../markdown/renderPace';
import { ITEM_ATTR } from './useMessageFeed';

/** Within 2 px of the end counts as the bottom. */
export const atBottom = (el: { scrollHeight: number; scrollTop: number; clientHeight: number }) =>
  el.scrollHeight - el.scrollTop - el.clientHeight <= 2;

/** How long after a wheel turn, a touch or a scrolling key a scroll counts as the user's. */
export const USER_SCROLL_MS = 1000;
const SCROLL_KEYS = new Set(['PageUp', 'PageDown', 'ArrowUp', 'ArrowDown', 'Home', 'End', ' ']);

/**
 * Whether a jump of the list to its end would move the focused element,
 * now in view, out of it above.
 */
export function jumpHidesFocus(el: HTMLElement, end: HTMLElement | null): boolean {
  const focused = document.activeElement;
  if (!focused || focused === end || focused === el || !el.contains(focused)) return false;
  const view = el.getBoundingClientRect();
  const box = focused.getBoundingClientRect();
  if (box.bottom <= view.top || box.top >= view.bottom) return false;
  const shift = el.scrollHeight - el.clientHeight - el.scrollTop;
  if (shift <= 0) return false;
  // A message taller than the view is in view while any of it is; a control while its top is.
  return box.height >= view.height ? box.bottom - shift <= view.top : box.top - shift < view.top;
}

/**
 * Keeps the list on the newest content until the user scrolls away. The
 * session key resets the rule; the progress count moves it on.
 *
 * Only the user scrolls the list away. The list moves by itself too: its own
 * jumps reported after the content grew again, the web view's adjustments
 * while rows above are laid out, older messages drawn above. Such a move
 * away from the end, with no wheel, touch, scrolling key or press on the
 * list just before, is put back at the end.
 *
 * While it follows, the list lands at its end as soon as what it draws
 * changes, not at the next frame: a busy machine may draw no frame for a
 * second or more while a restored conversation's older messages are
 * drawn above, and the page's state (read by scripts, and painted once a
 * frame comes) must already be at the end.
 */
export function useScrollFollow(
  listRef: RefObject<HTMLElement | null>,
  endRef: RefObject<HTMLElement | null>,
  sessionKey: string | null,
  progress: number,
  sent: string | null = null,
) {
  const scrolledAway = useRef(false);
  const [isAtBottom, setIsAtBottom] = useState(true);
  const intentAt = useRef(-Infinity);
  const pressed = useRef(false);
  // The jump button's smooth scroll passes through places short of the end.
  const smoothUntil = useRef(-Infinity);
  // Where the list was when it last moved itself or saw a scroll event: a
  // place other than that is a scroll whose event is still to come.
  const knownTop = useRef<number | null>(null);
  // The focused element inside the list and where it stood in the view when
  // the list last saw a scroll or a focus move.
  const focusPlace = useRef<{ el: Element; top: number } | null>(null);

  const noteFocusPlace = useCallback(
    (el: HTMLElement) => {
      const focused = document.activeElement;
      focusPlace.current =
        focused && focused !== el && focused !== endRef.current && el.contains(focused)
          ? { el: focused, top: focused.getBoundingClientRect().top - el.getBoundingClientRect().top }
          : null;
    },
    [endRef],
  );

  // Focus belongs to the user: a jump to the end that would carry the
  // focused control out of view is the list stopping to follow instead.
  const toEnd = useCallback(
    (el: HTMLElement) => {
      if (jumpHidesFocus(el, endRef.current)) {
        knownTop.current = el.scrollTop;
        scrolledAway.current = true;
        setIsAtBottom(false);
        return false;
      }
      el.scrollTop = el.scrollHeight;
      knownTop.current = el.scrollTop;
      return true;
    },
    [endRef],
  );

  const evaluate = useCallback(() => {
    const el = listRef.current;
    if (!el) return;
    knownTop.current = el.scrollTop;
    noteFocusPlace(el);
    if (atBottom(el)) {
      scrolledAway.current = false;
      setIsAtBottom(true);
      return;
    }
    const now = performance.now();
    if (now < smoothUntil.current && intentAt.current < smoothUntil.current - USER_SCROLL_MS) return;
    const byUser = pressed.current || now - intentAt.current < USER_SCROLL_MS;
    if (!byUser && !scrolledAway.current && toEnd(el)) {
      setIsAtBottom(true);
      return;
    }
    scrolledAway.current = true;
    setIsAtBottom(false);
  }, [listRef, toEnd, noteFocusPlace]);

  const jumpNextFrame = useCallback(() => {
    return requestAnimationFrame(() => {
      const el = listRef.current;
      // The user may have scrolled away since the jump was asked for.
      if (!el || scrolledAway.current) return;
      toEnd(el);
      evaluate();
    });
  }, [listRef, evaluate, toEnd]);

  useLayoutEffect(() => {
    scrolledAway.current = false;
    intentAt.current = -Infinity;
    knownTop.current = null;
    setIsAtBottom(true);
    const frame = jumpNextFrame();
    return () => cancelAnimationFrame(frame);
  }, [sessionKey, jumpNextFrame]);

  useEffect(() => {
    if (scrolledAway.current) return;
    const frame = jumpNextFrame();
    return () => cancelAnimationFrame(frame);
  }, [progress, jumpNextFrame]);

  // A message the user sends brings its turn into view, wherever the list was.
  const lastSent = useRef({ session: sessionKey, sent });
  useLayoutEffect(() => {
    const was = lastSent.current;
    lastSent.current = { session: sessionKey, sent };
    if (was.session !== sessionKey || was.sent === sent || sent === null) return;
    const el = listRef.current;
    if (!el) return;
    scrolledAway.current = false;
    intentAt.current = -Infinity;
    el.scrollTop = el.scrollHeight;
    knownTop.current = el.scrollTop;
    setIsAtBottom(true);
  }, [sessionKey, sent, listRef]);

  useEffect(() => {
    const el = listRef.current;
    if (!el) return;
    const intent = () => {
      intentAt.current = performance.now();
    };
    const onKey = (e: KeyboardEvent) => {
      const tag = (e.target as HTMLElement | null)?.tagName;
      if (SCROLL_KEYS.has(e.key) && tag !== 'INPUT' && tag !== 'TEXTAREA') intent();
    };
    // The browser scrolls a control that takes the focus into view (Tab,
    // Shift+Tab, a message taken with the arrow keys): that scroll is the
    // user's. The end marker takes it from the jump button, mid-scroll.
    const onFocus = (e: FocusEvent) => {
      if (e.target === endRef.current) return;
      intent();
      noteFocusPlace(el);
    };
    // A press on the list may drag its scroll bar: the user's for as long as it is held.
    const down = () => {
      pressed.current = true;
    };
    const up = () => {
      if (!pressed.current) return;
      pressed.current = false;
      intent();
    };
    // Home and End on the list go to its top and its end at once: a smooth
    // scroll over a long conversation passes through parts that are drawn
    // as it goes and change its height, and stopped short of where it aimed.
    // At the end, the list follows again. On a message, the feed moves the
    // focus with it; Ctrl with them leaves the list, the feed's too.
    const onJumpKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.altKey || e.metaKey || e.shiftKey || (e.key !== 'Home' && e.key !== 'End')) return;
      const target = e.target as HTMLElement | null;
      if (!target || !el.contains(target) || writes(target) || (e.ctrlKey && target.closest(`[${ITEM_ATTR}]`) === target)) return;
      e.preventDefault();
      if (e.key === 'End') {
        el.scrollTop = el.scrollHeight;
        knownTop.current = el.scrollTop;
        scrolledAway.current = false;
        setIsAtBottom(true);
      } else {
        intent();
        el.scrollTop = 0;
      }
    };
    const opts = { passive: true } as const;
    el.addEventListener('keydown', onJumpKey);
    el.addEventListener('scroll', evaluate, opts);
    el.addEventListener('wheel', intent, opts);
    el.addEventListener('touchmove', intent, opts);
    el.addEventListener('pointerdown', down, opts);
    el.addEventListener('focusin', onFocus, opts);
    window.addEventListener('pointerup', up, opts);
    window.addEventListener('keydown', onKey, opts);
    return () => {
      el.removeEventListener('keydown', onJumpKey);
      el.removeEventListener('scroll', evaluate);
      el.removeEventListener('wheel', intent);
      el.removeEventListener('touchmove', intent);
      el.removeEventListener('pointerdown', down);
      el.removeEventListener('focusin', onFocus);
      window.removeEventListener('pointerup', up);
      window.removeEventListener('keydown', onKey);
    };
  }, [listRef, endRef, evaluate, noteFocusPlace]);

  // The content also changes height with no change of the count: older
  // messages drawn above in idle slices, the Markdown renderer and fonts
  // arriving, rows laid out for the first time. A web view without scroll
  // anchoring keeps the top where it was, which left an opened conversation
  // in its middle. While the list follows, each change lands at the end:
  // a change of the elements at once, a change of layout alone when it is
  // reported, before it is painted.
  useEffect(() => {
    const el = listRef.current;
    if (!el) return;
    // Away from the end, a focused element keeps its place in the view
    // while what stands above it changes height (blocks laid out as they
    // come near the view, older messages drawn above).
    const keepFocusPlace = () => {
      const place = focusPlace.current;
      if (!place || place.el !== document.activeElement || !place.el.isConnected) return;
      // A scroll whose event is still to come is the user's (or the browser's for the focus): left alone.
      if (knownTop.current !== null && Math.abs(el.scrollTop - knownTop.current) > 1) return;
      const moved = place.el.getBoundingClientRect().top - el.getBoundingClientRect().top - place.top;
      if (Math.abs(moved) <= 1) return;
      el.scrollTop += moved;
      knownTop.current = el.scrollTop;
    };
    const follow = () => {
      if (scrolledAway.current) return keepFocusPlace();
      if (atBottom(el)) {
        knownTop.current = el.scrollTop;
        return;
      }
      if (knownTop.current !== null && Math.abs(el.scrollTop - knownTop.current) > 1) return;
      toEnd(el);
    };
    const mutations = new MutationObserver(follow);
    mutations.observe(el, { subtree: true, childList: true, characterData: true, attributes: true });
    const content = el.firstElementChild;
    const sizes = content && typeof ResizeObserver === 'function' ? new ResizeObserver(follow) : null;
    if (content) sizes?.observe(content);
    const fonts = document.fonts as FontFaceSet | undefined;
    fonts?.addEventListener('loadingdone', follow);
    return () => {
      mutations.disconnect();
      sizes?.disconnect();
      fonts?.removeEventListener('loadingdone', follow);
    };
  }, [listRef, toEnd]);

  const jumpToLatest = useCallback(() => {
    const el = listRef.current;
    if (!el) return;
    knownTop.current = el.scrollTop;
    el.scrollTo({ top: el.scrollHeight, behavior: 'smooth' });
    scrolledAway.current = false;
    intentAt.current = -Infinity;
    smoothUntil.current = performance.now() + USER_SCROLL_MS;
    setIsAtBottom(true);
    requestAnimationFrame(() => endRef.current?.focus({ preventScroll: true }));
  }, [listRef, endRef]);

  return { isAtBottom, jumpToLatest };
}

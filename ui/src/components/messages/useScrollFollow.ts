import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';

/** Within 2 px of the end counts as the bottom. */
export const atBottom = (el: { scrollHeight: number; scrollTop: number; clientHeight: number }) =>
  el.scrollHeight - el.scrollTop - el.clientHeight <= 2;

/**
 * Keeps the list on the newest content until the user scrolls away. The
 * session key resets the rule; the progress count moves it on.
 */
export function useScrollFollow(
  listRef: RefObject<HTMLElement | null>,
  endRef: RefObject<HTMLElement | null>,
  sessionKey: string | null,
  progress: number,
) {
  const scrolledAway = useRef(false);
  // Where the list last moved itself to. Its scroll event can arrive after
  // the content has grown again: at or below that point it is the list's own
  // move, not the user scrolling away.
  const ownTop = useRef<number | null>(null);
  const [isAtBottom, setIsAtBottom] = useState(true);

  const evaluate = useCallback(() => {
    const el = listRef.current;
    if (!el) return;
    const own = ownTop.current !== null && el.scrollTop >= ownTop.current;
    if (!own) ownTop.current = null;
    const bottom = own || atBottom(el);
    scrolledAway.current = !bottom;
    setIsAtBottom(bottom);
  }, [listRef]);

  const jumpNextFrame = useCallback(() => {
    return requestAnimationFrame(() => {
      const el = listRef.current;
      if (!el) return;
      el.scrollTop = el.scrollHeight;
      ownTop.current = el.scrollTop;
      evaluate();
    });
  }, [listRef, evaluate]);

  useLayoutEffect(() => {
    scrolledAway.current = false;
    setIsAtBottom(true);
    const frame = jumpNextFrame();
    return () => cancelAnimationFrame(frame);
  }, [sessionKey, jumpNextFrame]);

  useEffect(() => {
    if (scrolledAway.current) return;
    const frame = jumpNextFrame();
    return () => cancelAnimationFrame(frame);
  }, [progress, jumpNextFrame]);

  useEffect(() => {
    const el = listRef.current;
    if (!el) return;
    el.addEventListener('scroll', evaluate, { passive: true });
    return () => el.removeEventListener('scroll', evaluate);
  }, [listRef, evaluate]);

  // The content also changes height with no change of the count: older
  // messages drawn above in idle slices, fonts and the Markdown renderer
  // arriving, rows laid out for the first time. A web view without scroll
  // anchoring keeps the top where it was, which left an opened conversation
  // in its middle; while the list follows, each change lands at the bottom,
  // before it is painted.
  useEffect(() => {
    const el = listRef.current;
    const content = el?.firstElementChild;
    if (!el || !content || typeof ResizeObserver !== 'function') return;
    const observer = new ResizeObserver(() => {
      if (scrolledAway.current || atBottom(el)) return;
      el.scrollTop = el.scrollHeight;
      ownTop.current = el.scrollTop;
    });
    observer.observe(content);
    return () => observer.disconnect();
  }, [listRef]);

  const jumpToLatest = useCallback(() => {
    const el = listRef.current;
    if (!el) return;
    el.scrollTo({ top: el.scrollHeight, behavior: 'smooth' });
    scrolledAway.current = false;
    setIsAtBottom(true);
    requestAnimationFrame(() => endRef.current?.focus({ preventScroll: true }));
  }, [listRef, endRef]);

  return { isAtBottom, jumpToLatest };
}

import { useLayoutEffect, type RefObject } from 'react';

/**
 * Messages off screen skip their layout and paint, but only once
 * each has been laid out for real and its height remembered: the list marks
 * itself settled two frames after a session is shown, so the scroll height
 * (and the jump to the bottom) never rests on guessed heights.
 */
export function useSettled(listRef: RefObject<HTMLElement | null>, sessionKey: string | null) {
  useLayoutEffect(() => {
    const el = listRef.current;
    if (!el) return;
    el.removeAttribute('data-settled');
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => el.setAttribute('data-settled', ''));
    });
    return () => cancelAnimationFrame(frame);
  }, [listRef, sessionKey]);
}

import { useLayoutEffect, type RefObject } from 'react';
import { HELD_ATTR } from '../markdown/nearView';

/**
 * Messages off screen skip their layout and paint, but only once
 * each has been laid out for real and its height remembered: the list marks
 * itself settled two frames after a session is shown and all its Markdown is
 * drawn, so the scroll height
 * (and the jump to the bottom) never rests on guessed heights.
 */
export function useSettled(listRef: RefObject<HTMLElement | null>, sessionKey: string | null) {
  useLayoutEffect(() => {
    const el = listRef.current;
    if (!el) return;
    el.removeAttribute('data-settled');
    // Not before the answers' Markdown is drawn, all of it, what the page
    // draws ahead too: a message skipped off screen keeps the height it had,
    // and one drawn as written first, or with places held for its parts,
    // would keep that, and stand at another height once it comes into view.
    const settle = () => {
      if (el.querySelector(`[data-md-pending], [${HELD_ATTR}]`)) frame = requestAnimationFrame(settle);
      else el.setAttribute('data-settled', '');
    };
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(settle);
    });
    return () => cancelAnimationFrame(frame);
  }, [listRef, sessionKey]);
}

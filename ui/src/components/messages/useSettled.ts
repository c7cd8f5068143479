import { useLayoutEffect, type RefObject } from 'react';
import { SETTLED_ATTR } from '../markdown/nearView';

/**
 * Messages off screen skip their layout and paint, but only once
 * each has been laid out for real and its height remembered: the list marks
 * itself settled two frames after a session is shown and its Markdown near
 * the view is drawn, so the scroll height
 * (and the jump to the bottom) never rests on guessed heights.
 */
export function useSettled(listRef: RefObject<HTMLElement | null>, sessionKey: string | null) {
  useLayoutEffect(() => {
    const el = listRef.current;
    if (!el) return;
    el.removeAttribute(SETTLED_ATTR);
    // Not before what is near the view is drawn: a message skipped off screen
    // keeps the height it had, and one drawn as written first would keep that.
    // Parts held far off do not wait: drawn ahead inside a skipped message,
    // they cost no layout until it comes near, where laying out every message
    // for every part drawn ahead held a stream's frames for 100 ms and more.
    const settle = () => {
      if (el.querySelector('[data-md-pending]')) frame = requestAnimationFrame(settle);
      else el.setAttribute(SETTLED_ATTR, '');
    };
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(settle);
    });
    return () => cancelAnimationFrame(frame);
  }, [listRef, sessionKey]);
}

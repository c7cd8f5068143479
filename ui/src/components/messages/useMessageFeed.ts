// The conversation as one stop of the window's Tab order (a feed of
// articles with a roving tab stop). One message, the current one, is in the
// Tab order with its controls; the arrow keys, Page Up and Page Down move
// between messages, Home and End to the first and the last, Ctrl+Home and
// Ctrl+End out of the list. Without it, every copy button, link and card
// button of a long conversation was a stop of its own, and Tab took a
// hundred presses to come round.
import { useCallback, useLayoutEffect, useRef, useState, type FocusEvent, type KeyboardEvent, type RefObject } from 'react';
import { tabbable } from 'tabbable';

/** Marks a message of the list; its value is the message's row key. */
export const ITEM_ATTR = 'data-feed-item';
/** What a control's own tabindex was before the list took it out of the Tab order ("" for none). */
const SAVED_ATTR = 'data-feed-tabindex';

// What Tab reaches inside a message: controls, and boxes that scroll (a web
// view that makes scrolling boxes focusable adds each one as a stop).
const REACHABLE =
  'a[href], area[href], button, input, select, textarea, summary, iframe, audio[controls], video[controls], [contenteditable]:not([contenteditable="false"]), [tabindex], ' +
  'pre, [class*="overflow-x-auto"], [class*="overflow-y-auto"], [class*="overflow-auto"], [class*="overflow-scroll"]';

function takeOut(root: Element) {
  const found = root.matches(REACHABLE) ? [root, ...root.querySelectorAll(REACHABLE)] : root.querySelectorAll(REACHABLE);
  for (const el of found) {
    if (el.hasAttribute(ITEM_ATTR) || el.hasAttribute(SAVED_ATTR)) continue;
    const own = el.getAttribute('tabindex');
    if (own !== null && Number(own) < 0) continue;
    el.setAttribute(SAVED_ATTR, own ?? '');
    el.setAttribute('tabindex', '-1');
  }
}

function putBack(root: Element) {
  for (const el of root.querySelectorAll(`[${SAVED_ATTR}]`)) {
    const own = el.getAttribute(SAVED_ATTR)!;
    el.removeAttribute(SAVED_ATTR);
    if (own === '') el.removeAttribute('tabindex');
    else el.setAttribute('tabindex', own);
  }
}

const itemOf = (node: Node | null): HTMLElement | null => {
  const el = node instanceof Element ? node : node?.parentElement;
  return (el?.closest(`[${ITEM_ATTR}]`) as HTMLElement | null) ?? null;
};

/** Room kept at the list's edges for a focused message: the jump button floats over the bottom. */
const EDGE_PX = 8;
const BOTTOM_PX = 52;

/** Brings a message into the list's view: all of it when it fits, else its top. */
export function reveal(list: HTMLElement, item: HTMLElement) {
  const view = list.getBoundingClientRect();
  const box = item.getBoundingClientRect();
  const room = view.height - EDGE_PX - BOTTOM_PX;
  if (box.top < view.top + EDGE_PX || box.height > room) list.scrollTop += box.top - view.top - EDGE_PX;
  else if (box.bottom > view.bottom - BOTTOM_PX) list.scrollTop += box.bottom - view.bottom + BOTTOM_PX;
}

/**
 * The roving tab stop of the message list. `keys` are the drawn messages'
 * row keys in order; the current message is the one the user last moved
 * to or into, or the newest until then (again for each session).
 */
export function useMessageFeed(listRef: RefObject<HTMLElement | null>, feedRef: RefObject<HTMLElement | null>, keys: string[], sessionKey: string | null) {
  const [chosen, setChosen] = useState<{ session: string | null; key: string } | null>(null);
  if (chosen && chosen.session !== sessionKey) setChosen(null);
  const picked = chosen && chosen.session === sessionKey && keys.includes(chosen.key) ? chosen.key : null;
  const current = picked ?? keys.at(-1) ?? null;
  const currentRef = useRef(current);
  currentRef.current = current;

  // Every message but the current one keeps its controls out of the Tab
  // order; messages and controls drawn later (older messages above, a
  // turn's cards) are taken out as they arrive.
  // After the first pass only the message left and the one taken change:
  // every message's controls looked up again on each move took seconds in
  // a long conversation drawn whole.
  const passed = useRef<{ feed: HTMLElement; key: string | null } | null>(null);
  useLayoutEffect(() => {
    const feed = feedRef.current;
    if (!feed) return;
    const item = (key: string | null) => (key === null ? null : feed.querySelector<HTMLElement>(`[${ITEM_ATTR}="${CSS.escape(key)}"]`));
    const was = passed.current;
    passed.current = { feed, key: current };
    if (was && was.feed === feed) {
      if (was.key === current) return;
      const left = item(was.key);
      if (left) takeOut(left);
      const taken = item(current);
      if (taken) putBack(taken);
      return;
    }
    for (const el of feed.querySelectorAll<HTMLElement>(`[${ITEM_ATTR}]`)) {
      if (el.getAttribute(ITEM_ATTR) === current) putBack(el);
      else takeOut(el);
    }
  }, [feedRef, current]);

  useLayoutEffect(() => {
    const feed = feedRef.current;
    if (!feed || typeof MutationObserver !== 'function') return;
    const seen = new MutationObserver((records) => {
      for (const r of records) {
        for (const node of r.addedNodes) {
          if (!(node instanceof Element)) continue;
          const item = node.hasAttribute(ITEM_ATTR) ? (node as HTMLElement) : itemOf(node);
          if (item && item.getAttribute(ITEM_ATTR) !== currentRef.current) takeOut(node);
        }
      }
    });
    seen.observe(feed, { childList: true, subtree: true });
    return () => seen.disconnect();
  }, [feedRef]);

  const items = useCallback(() => [...(feedRef.current?.querySelectorAll<HTMLElement>(`[${ITEM_ATTR}]`) ?? [])], [feedRef]);

  const moveTo = useCallback(
    (item: HTMLElement | undefined) => {
      const list = listRef.current;
      if (!item || !list) return;
      item.focus({ preventScroll: true });
      reveal(list, item);
    },
    [listRef],
  );

  /** Out of the list: to the first stop before it, or after it. */
  const leave = useCallback(
    (after: boolean) => {
      const feed = feedRef.current;
      if (!feed) return;
      const stops = tabbable(document.body).filter((s) => !feed.contains(s));
      const ahead = (s: Element) => (feed.compareDocumentPosition(s) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
      const to = after ? stops.find(ahead) : stops.filter((s) => !ahead(s)).at(-1);
      to?.focus();
    },
    [feedRef],
  );

  const onKeyDown = useCallback(
    (e: KeyboardEvent<HTMLElement>) => {
      const item = e.target as HTMLElement;
      // Keys on a control inside a message are the control's.
      if (!item.hasAttribute?.(ITEM_ATTR) || e.altKey || e.metaKey || e.shiftKey) return;
      const all = items();
      const at = all.indexOf(item);
      const list = listRef.current;
      if (at < 0 || !list) return;
      let to: HTMLElement | undefined;
      const view = list.getBoundingClientRect();
      const box = item.getBoundingClientRect();
      switch (e.key) {
        case 'ArrowDown':
          // A message taller than the view scrolls on before the next one is taken.
          if (box.bottom > view.bottom - BOTTOM_PX + 1) return;
          to = all[at + 1];
          break;
        case 'ArrowUp':
          if (box.top < view.top + EDGE_PX - 1) return;
          to = all[at - 1];
          break;
        case 'PageDown':
          to = all[at + 1];
          break;
        case 'PageUp':
          to = all[at - 1];
          break;
        case 'Home':
        case 'End': {
          e.preventDefault();
          if (e.ctrlKey) return leave(e.key === 'End');
          // The first or the last message, and the list's very top or end
          // with it: the last message taller than the view shows its end,
          // where the conversation ends, not its first line.
          (e.key === 'Home' ? all[0] : all.at(-1))!.focus({ preventScroll: true });
          list.scrollTop = e.key === 'Home' ? 0 : list.scrollHeight;
          return;
        }
        default:
          return;
      }
      if (e.ctrlKey) return;
      e.preventDefault();
      moveTo(to ?? item);
    },
    [items, listRef, leave, moveTo],
  );

  // Focus that lands inside a message (a press, a Tab, a script) makes it
  // the current one, and keeps it so while a new message arrives.
  const onFocus = useCallback(
    (e: FocusEvent<HTMLElement>) => {
      const item = itemOf(e.target);
      const key = item?.getAttribute(ITEM_ATTR);
      if (!item || !key) return;
      // Its controls join the Tab order at once: the next Tab may come before React draws again.
      if (key !== currentRef.current) putBack(item);
      setChosen((c) => (c && c.session === sessionKey && c.key === key ? c : { session: sessionKey, key }));
    },
    [sessionKey],
  );

  // Left on the newest message, the list's stop goes on to the newest as more arrive.
  const keysRef = useRef(keys);
  keysRef.current = keys;
  const onBlur = useCallback(
    (e: FocusEvent<HTMLElement>) => {
      const to = e.relatedTarget as Node | null;
      if (to && feedRef.current?.contains(to)) return;
      const newest = keysRef.current.at(-1);
      setChosen((c) => (c && c.key === newest ? null : c));
    },
    [feedRef],
  );

  return { current, onKeyDown, onFocus, onBlur };
}

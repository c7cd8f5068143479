// Tab and Shift+Tab go round the window's controls. Left to itself, the web
// view hands the focus to its host window past the last control (the GTK 4
// web view and WebView2 do), and from there no key comes back to the page.
// So the page keeps it: Tab on the last control goes to the first,
// Shift+Tab on the first to the last, and with the focus fallen to the body
// the next Tab starts at the first. An open modal keeps its own trap.
import { useEffect } from 'react';
import { tabbable, type CheckOptions } from 'tabbable';

/** The controls Tab visits, in its order. */
export const tabStops = (root: Element, displayCheck: CheckOptions['displayCheck'] = 'full') => tabbable(root, { displayCheck });

const modalOpen = () => document.querySelector('[aria-modal="true"]') !== null;

// The GTK 4 web view names Shift+Tab's key "Unidentified" (the toolkit's
// left tab); its code and key code still say Tab.
const isTab = (e: KeyboardEvent) => e.key === 'Tab' || e.code === 'Tab' || e.keyCode === 9;

/** Moves the focus round at the ends of the tab order; true when it did. */
export function cycleFocus(e: KeyboardEvent, displayCheck?: CheckOptions['displayCheck']): boolean {
  if (!isTab(e) || e.defaultPrevented || e.ctrlKey || e.altKey || e.metaKey || modalOpen()) return false;
  const stops = tabStops(document.body, displayCheck);
  if (stops.length === 0) return false;
  const back = e.shiftKey;
  const active = document.activeElement;
  let to: HTMLElement | SVGElement | null = null;
  if (!active || active === document.body || active === document.documentElement) {
    to = back ? stops[stops.length - 1] : stops[0];
  } else {
    const at = stops.indexOf(active as HTMLElement);
    if (at >= 0) {
      if (!back && at === stops.length - 1) to = stops[0];
      else if (back && at === 0) to = stops[stops.length - 1];
    } else {
      // Focus on something Tab does not visit (a panel, a list): round only when no control lies beyond it that way.
      const ahead = (s: Element) => (active.compareDocumentPosition(s) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
      if (!back && !stops.some(ahead)) to = stops[0];
      else if (back && stops.every(ahead)) to = stops[stops.length - 1];
    }
  }
  if (!to) return false;
  e.preventDefault();
  to.focus();
  return true;
}

/** Installs the cycle on the document for as long as the caller is mounted. */
export function useFocusCycle(displayCheck?: CheckOptions['displayCheck']): void {
  useEffect(() => {
    // On the document's bubbling phase: a modal's trap listens in capture and has decided by then.
    const onKey = (e: KeyboardEvent) => void cycleFocus(e, displayCheck);
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [displayCheck]);
}

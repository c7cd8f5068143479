// The window's zoom keys, held back when the host says zoom hotkeys are off:
// the webview library's window zooms the page on Ctrl with the wheel, plus,
// minus or 0 unless the page takes the event first.

const ZOOM_KEYS = new Set(['Equal', 'Minus', 'Digit0', 'NumpadAdd', 'NumpadSubtract', 'Numpad0']);
const ZOOM_CHARS = new Set(['+', '=', '-', '_', '0']);

export function isZoomGesture(e: KeyboardEvent | WheelEvent): boolean {
  if (!(e.ctrlKey || e.metaKey)) return false;
  if (e.type === 'wheel') return true;
  const k = e as KeyboardEvent;
  return ZOOM_KEYS.has(k.code) || ZOOM_CHARS.has(k.key);
}

/** Stops the window's own zoom; the page's handlers still see the events. Returns the undo. */
export function blockZoomHotkeys(target: Window): () => void {
  const stop = (e: Event) => {
    if (isZoomGesture(e as KeyboardEvent | WheelEvent)) e.preventDefault();
  };
  target.addEventListener('wheel', stop, { capture: true, passive: false });
  target.addEventListener('keydown', stop, { capture: true });
  return () => {
    target.removeEventListener('wheel', stop, { capture: true });
    target.removeEventListener('keydown', stop, { capture: true });
  };
}

// Keys that reach the page before the click made ahead of them. The web view
// hands the page a press only once the page has taken the pointer's move
// before it, but keys at once: on a busy page the first keys typed after a
// click into the composer come while nothing has the focus yet, and the page
// would drop them. Every event keeps the time it was made at: the keys made
// after the press that puts the focus in the field belong to the field, in
// the order typed.

/** A key that reached no field or control, with the time it was made at. */
export type EarlyKey = { at: number; key: string; shift: boolean };

// Past this a key that reached no field is forgotten: no press made before it can still be on its way.
const KEEP_MS = 5000;

// Where a key acts by itself: a field takes its text, a control its Return or Space.
const TAKES_KEYS = 'textarea, input, select, button, a[href], summary, [contenteditable]:not([contenteditable="false"]), [role="button"], [role="link"], [role="menuitem"], [role="option"], [role="tab"]';
const takesKeys = (t: EventTarget | null) => t instanceof Element && t.closest(TAKES_KEYS) !== null;

/** The keys whose text or Return a field takes; shortcuts and input-method keys are not. */
const typed = (e: KeyboardEvent) => !e.ctrlKey && !e.altKey && !e.metaKey && !e.isComposing && e.keyCode !== 229 && (e.key.length === 1 || e.key === 'Enter');

/**
 * Watches the window for keys that reached no field. When a press on `field`
 * then gives it the focus, the keys made after that press are handed to
 * `deliver`, oldest first; the ones made before it are forgotten (typed with
 * nothing focused, they were typed into nothing). Returns the undo.
 */
export function keepKeysBeforeClick(field: HTMLElement, deliver: (keys: EarlyKey[]) => void): () => void {
  let early: EarlyKey[] = [];
  let pressAt: number | null = null;
  const onKey = (e: KeyboardEvent) => {
    early = early.filter((k) => e.timeStamp - k.at < KEEP_MS);
    if (takesKeys(e.target) || !typed(e)) return;
    early.push({ at: e.timeStamp, key: e.key, shift: e.shiftKey });
  };
  const onPress = (e: MouseEvent) => {
    pressAt = e.button === 0 && (e.target === field || field.contains(e.target as Node)) ? e.timeStamp : null;
  };
  const onFocus = () => {
    const at = pressAt;
    pressAt = null;
    if (at === null || early.length === 0) return;
    const after = early.filter((k) => k.at >= at);
    early = [];
    if (after.length > 0) deliver(after);
  };
  const onUp = () => {
    pressAt = null;
  };
  window.addEventListener('keydown', onKey, true);
  window.addEventListener('mousedown', onPress, true);
  window.addEventListener('mouseup', onUp, true);
  field.addEventListener('focus', onFocus);
  return () => {
    window.removeEventListener('keydown', onKey, true);
    window.removeEventListener('mousedown', onPress, true);
    window.removeEventListener('mouseup', onUp, true);
    field.removeEventListener('focus', onFocus);
  };
}

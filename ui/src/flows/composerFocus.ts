// The composer's text field, for the parts that hand the keyboard back to it.
let input: HTMLTextAreaElement | null = null;

/** The input view registers its field while it is mounted (null when it goes). */
export function setComposerField(el: HTMLTextAreaElement | null): void {
  input = el;
}

/**
 * Puts the keyboard in the composer at once, keeping its caret where it was:
 * the keys typed next land there. False when there is no field on the page.
 */
export function focusComposer(): boolean {
  if (!input || !input.isConnected) return false;
  input.focus({ preventScroll: true });
  return true;
}

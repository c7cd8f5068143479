// What a modal dialog does with the keyboard focus: it moves in when the
// dialog opens, Tab and Shift+Tab go round inside it, and it goes back to
// what had it when the dialog closes. Stacked dialogs pause the one below.
import { useEffect, type RefObject } from 'react';
import { createFocusTrap } from 'focus-trap';

export function useModalFocus(panelRef: RefObject<HTMLElement | null>, open: boolean): void {
  useEffect(() => {
    const panel = panelRef.current;
    if (!open || !panel) return;
    const trap = createFocusTrap(panel, {
      // Escape is the window's key rule, which knows which dialog is on top.
      escapeDeactivates: false,
      // A press beside the panel is the dialog's own to handle (or ignore).
      allowOutsideClick: true,
      // A panel with nothing to focus (the checking card) holds it itself.
      fallbackFocus: panel,
      returnFocusOnDeactivate: true,
    });
    try {
      trap.activate();
    } catch (error) {
      console.warn('[focus] dialog focus not kept:', error);
      return;
    }
    return () => {
      trap.deactivate();
    };
  }, [panelRef, open]);
}

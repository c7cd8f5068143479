import { useEffect } from 'react';
import { invokeCommand, loadShellApi } from '../../host';
import { agentsStore } from '../../stores/agentsStore';
import { activeSession, sessionStore } from '../../stores/sessionStore';
import { uiStore } from '../../stores/uiStore';

/** The dialogs of later views that take part in the Escape rule. */
export interface ShortcutHooks {
  /** The account is signed in; until then the keys do nothing and Escape is swallowed. */
  isAuthenticated?: () => boolean;
  updateDialogOpen?: () => boolean;
  cancelUpdateDialog?: () => void;
}

/** Ctrl+Shift+2 reaches the page twice when the window has focus: as the global shortcut and as a key. */
export const ABORT_SHORTCUT_WINDOW_MS = 600;
let lastShortcutAbort = -Infinity;

/** The abort of the Ctrl+Shift+2 shortcut; a second arrival of the same press is dropped. */
export function shortcutAbort(sessionId: string | null, now = Date.now()): boolean {
  if (now - lastShortcutAbort < ABORT_SHORTCUT_WINDOW_MS) return false;
  lastShortcutAbort = now;
  abort(sessionId);
  return true;
}

export function resetShortcutAbort(): void {
  lastShortcutAbort = -Infinity;
}

function abort(sessionId: string | null) {
  invokeCommand('abort', sessionId ? { sessionId } : {}).catch(() => {});
}

const activeSessionId = () => activeSession().id;

/**
 * Escape is the Stop button's key: a running turn becomes "stopping" as with
 * the button, so it is settled (or times out) the same way.
 */
function stopByEscape(sessionId: string | null) {
  if (!sessionId || !sessionStore.getState().streaming[sessionId]) {
    abort(sessionId);
    return;
  }
  agentsStore.getState().setSessionStopState(sessionId, 'stopping');
  invokeCommand('abort', { sessionId }).catch(() => agentsStore.getState().setSessionStopState(sessionId, 'idle'));
}

export function handleShortcutKey(e: KeyboardEvent, hooks: ShortcutHooks = {}): void {
  if (hooks.isAuthenticated && !hooks.isAuthenticated()) {
    if (e.key === 'Escape') e.preventDefault();
    return;
  }
  const ui = uiStore.getState();
  const mod = e.ctrlKey || e.metaKey;
  const take = (action: () => void) => {
    e.preventDefault();
    action();
  };
  if (mod) {
    if (e.key === '1') take(() => ui.setMode('chat'));
    if (e.key === '2' && !e.shiftKey) take(() => ui.setMode('cua'));
    if (e.key === '3') take(() => ui.setMode('cowork'));
    if (e.key === '4') take(() => ui.setMode('code'));
    if (e.code === 'Digit2' && e.shiftKey) take(() => shortcutAbort(activeSessionId()));
    // Shift reports the capital letter.
    const letter = e.key.toLowerCase();
    if (letter === 'b' && !e.shiftKey) take(() => ui.toggleLeftSidebar());
    if (letter === 'b' && e.shiftKey) take(() => ui.toggleRightSidebar());
    if (e.key === ',') take(() => ui.openSettings());
  }
  if (e.key === 'Escape') {
    const now = uiStore.getState();
    if (now.diffModal) now.closeDiffModal();
    else if (hooks.updateDialogOpen?.()) hooks.cancelUpdateDialog?.();
    else if (now.settingsOpen) now.closeSettings();
    // The resume dialog closes alone: the turn behind it keeps running.
    else if (now.resumeModal) now.closeResumeModal();
    else {
      const tag = (e.target as HTMLElement | null)?.tagName;
      if (tag !== 'INPUT' && tag !== 'TEXTAREA') stopByEscape(activeSessionId());
    }
  }
}

/** The window's keys and the global abort shortcut, for as long as the layout is shown. */
export function useKeyboardShortcuts(hooks: ShortcutHooks = {}): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => handleShortcutKey(e, hooks);
    window.addEventListener('keydown', onKey);
    let unlisten: (() => Promise<void>) | null = null;
    let gone = false;
    const api = loadShellApi();
    api
      ?.listen('global:abort-cua', () => shortcutAbort(null))
      .then((u) => {
        if (gone) void u();
        else unlisten = u;
      })
      .catch(() => {});
    return () => {
      gone = true;
      window.removeEventListener('keydown', onKey);
      if (unlisten) void unlisten();
    };
    // The hooks are read at each key; installing once is enough.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}

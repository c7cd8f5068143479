// Compacting a session, from the context meter or the "/compact" command.
// The engine ends it with its compaction events; when none comes, a safety
// timer gives the composer back.
import { invokeCommand } from '../host';
import { sessionStore } from '../stores/sessionStore';
import type { Mode } from '../stores/types';
import { uiStore } from '../stores/uiStore';

export const COMPACT_SAFETY_MS = 35000;

let safety: ReturnType<typeof setTimeout> | null = null;
let watching = false;

function cancelSafety() {
  if (safety) clearTimeout(safety);
  safety = null;
}

function armSafety() {
  if (!watching) {
    watching = true;
    // A compaction that ended leaves no timer to cut the next one short.
    uiStore.subscribe((s, prev) => {
      if (prev.compacting && !s.compacting) cancelSafety();
    });
  }
  cancelSafety();
  safety = setTimeout(() => {
    safety = null;
    if (uiStore.getState().compacting) uiStore.getState().setCompacting(false);
  }, COMPACT_SAFETY_MS);
}

/** Sends the conversation, then "compact"; `failureLog` names the caller in the console. */
export async function compactSession(mode: Mode, sessionId: string, workDir: string | null, failureLog: string): Promise<void> {
  uiStore.getState().setCompacting(true);
  try {
    const messages = sessionStore.getState().messages[sessionId] ?? [];
    if (messages.length > 0) await invokeCommand('restore_session', { mode, sessionId, messages, workDir });
    await invokeCommand('compact', { mode, sessionId });
  } catch (e) {
    uiStore.getState().setCompacting(false);
    console.error(failureLog, e);
    return;
  }
  armSafety();
}

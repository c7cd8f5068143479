// What the Undo buttons of the change cards and the Changes panel do.
// Framework-free. The engine writes the `before` it is given back over the
// file, so a `before` that a saved copy kept only the beginning of is never
// sent: the user is told instead.
import { invokeCommand } from '../host';
import { undoWouldCut } from '../stores/savedRoom';
import { activeSession } from '../stores/sessionStore';
import type { FileChange } from '../stores/types';
import { uiStore } from '../stores/uiStore';

export function undoChange(change: FileChange, sessionId: string = activeSession().id ?? ''): void {
  if (undoWouldCut(change)) {
    uiStore.getState().refuseUndo([change.filePath]);
    return;
  }
  invokeCommand('undo_change', { sessionId, filePath: change.filePath, before: change.before ?? null, type: change.type }).catch(() => {});
}

/** All or nothing: a project half undone is worse than one left as it is. */
export function undoAllChanges(sessionId: string, changes: FileChange[]): void {
  const cut = changes.filter(undoWouldCut);
  if (cut.length > 0) {
    uiStore.getState().refuseUndo(cut.map((c) => c.filePath));
    return;
  }
  invokeCommand('undo_all', {
    sessionId,
    changes: changes.map((c) => ({ filePath: c.filePath, type: c.type, before: c.before ?? null })),
  }).catch(() => {});
}

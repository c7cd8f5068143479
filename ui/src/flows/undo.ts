// What the Undo buttons of the change cards and the Changes panel do.
// Framework-free. The engine writes the `before` it is given back over the
// file, so a `before` that a saved copy kept only the beginning of is never
// sent: the user is told instead. And an Undo of a change that a later change
// of the same file followed, in its session or in another one in the same
// folder, writes over that later change too: the card asks first.
import { invokeCommand } from '../host';
import { undoWouldCut } from '../stores/savedRoom';
import { changesStore } from '../stores/changesStore';
import { activeSession, findSession, sessionStore } from '../stores/sessionStore';
import { MODES, type FileChange } from '../stores/types';
import { uiStore } from '../stores/uiStore';

/** Sends the Undo, unless the `before` it would write back is cut. */
export function undoChange(change: FileChange, sessionId: string = activeSession().id ?? ''): void {
  if (undoWouldCut(change)) {
    uiStore.getState().refuseUndo([change.filePath]);
    return;
  }
  invokeCommand('undo_change', { sessionId, filePath: change.filePath, before: change.before ?? null, type: change.type }).catch(() => {});
}

/** The session's changes in the order they were made: its messages', then the running turn's. */
function changesInOrder(sessionId: string): FileChange[] {
  const { messages, streaming } = sessionStore.getState();
  return [...(messages[sessionId] ?? []).flatMap((m) => m.changes ?? []), ...(streaming[sessionId]?.changes ?? [])];
}

/**
 * The changes of the same file made after `change`: later in its own session,
 * and, by their time, in any other session that works in the same folder (the
 * file on disk is one, whichever session changed it last).
 */
export function laterChangesOf(change: FileChange, sessionId: string = activeSession().id ?? ''): FileChange[] {
  const all = changesInOrder(sessionId);
  // The card's own record; a copy (a session loaded again) by what it was made by.
  let at = all.indexOf(change);
  if (at < 0) at = all.findIndex((c) => c.filePath === change.filePath && c.toolCallId === change.toolCallId && c.timestamp === change.timestamp);
  const own = at < 0 ? [] : all.slice(at + 1).filter((c) => c.filePath === change.filePath);
  return [...own, ...laterElsewhere(change, sessionId)];
}

function laterElsewhere(change: FileChange, sessionId: string): FileChange[] {
  const folder = findSession(sessionId)?.workDir ?? null;
  const { sessions } = sessionStore.getState();
  const kept = changesStore.getState().changes;
  const out: FileChange[] = [];
  for (const mode of MODES) {
    for (const s of sessions[mode]) {
      if (s.id === sessionId || (s.workDir ?? null) !== folder) continue;
      // The session's messages, its running turn, and its list of changed files (which outlives a cleared chat).
      for (const c of [...changesInOrder(s.id), ...(kept[s.id] ?? [])]) {
        if (c.filePath === change.filePath && c.timestamp > change.timestamp) out.push(c);
      }
    }
  }
  return out;
}

/**
 * A card's Undo: sent at once, refused when cut, or held for the user's word
 * ("ask") when later changes of the file would be undone with it.
 */
export function startUndo(change: FileChange, sessionId: string = activeSession().id ?? ''): 'sent' | 'refused' | 'ask' {
  if (undoWouldCut(change)) {
    uiStore.getState().refuseUndo([change.filePath]);
    return 'refused';
  }
  if (laterChangesOf(change, sessionId).length > 0) return 'ask';
  undoChange(change, sessionId);
  return 'sent';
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

import { makeStore } from './makeStore';
import { normalizeFileChange } from './algorithms';
import { createSaver, isFiniteNumber, isRecord, readStoredObject, readText } from './persist';
import { restoreDurable, writeDurable } from './durableRecords';
import { without } from '../common/values';
import { CHANGES_ROOM, SAVED_CHANGE_TEXT, changeTexts, cutChangeTexts, fitToRoom, storedBytes } from './savedRoom';
import type { BySession, FileChange } from './types';

export const CHANGES_STORAGE_KEY = 'nalvo-changes';
export const SAVED_CHANGES_PER_SESSION = 50;
export { SAVED_CHANGE_TEXT };

export interface SessionChangeStats {
  fileCount: number;
  additions: number;
  deletions: number;
  created: number;
  modified: number;
  deleted: number;
}

export interface ChangesState {
  changes: BySession<FileChange[]>;
  addChange(sessionId: string, change: FileChange): void;
  removeChange(sessionId: string, filePath: string): void;
  clearChanges(sessionId: string): void;
  getSessionStats(sessionId: string): SessionChangeStats;
}

/** The session's list after one more change, merged by path. */
export function mergeChange(list: FileChange[], incoming: FileChange): FileChange[] {
  const change = incoming.type === 'create' ? { ...incoming, before: null } : incoming;
  const at = list.findIndex((c) => c.filePath === change.filePath);
  if (at < 0) return [...list, change];
  const old = list[at];
  if (old.type === 'create' && change.type === 'delete') return list.filter((_, i) => i !== at);
  const created = old.type === 'create' || change.type === 'create';
  const keepsOld = !created && old.before !== null && old.before !== undefined;
  const merged: FileChange = {
    ...change,
    type: created ? 'create' : change.type,
    before: created ? null : keepsOld ? old.before : change.before,
  };
  // The mark goes with the text it tells of.
  const beforeCut = created ? false : keepsOld ? old.beforeCut === true : change.beforeCut === true;
  if (beforeCut) merged.beforeCut = true;
  else delete merged.beforeCut;
  return list.map((c, i) => (i === at ? merged : c));
}

/**
 * Copies saved before cut texts were marked hold no mark: a text of exactly
 * the kept length is taken as cut (a file of exactly that length is only
 * refused an Undo, never damaged by one).
 */
const looksCut = (t: unknown) => typeof t === 'string' && t.length === SAVED_CHANGE_TEXT;

function loadChange(v: unknown): FileChange | null {
  if (!isRecord(v) || typeof v.filePath !== 'string') return null;
  const toolCallId = typeof v.toolCallId === 'string' ? v.toolCallId : '';
  const change: FileChange = { ...v, ...normalizeFileChange(v, v.filePath, toolCallId, isFiniteNumber(v.timestamp) ? v.timestamp : 0) };
  if (v.beforeCut === true || looksCut(change.before)) change.beforeCut = true;
  else delete change.beforeCut;
  if (v.afterCut === true || looksCut(change.after)) change.afterCut = true;
  else delete change.afterCut;
  return change;
}

export function loadChangesSaved(stored = readStoredObject(CHANGES_STORAGE_KEY)): BySession<FileChange[]> {
  const out: BySession<FileChange[]> = {};
  if (!isRecord(stored.changes)) return out;
  for (const [id, list] of Object.entries(stored.changes)) {
    if (Array.isArray(list)) out[id] = list.map(loadChange).filter((c): c is FileChange => c !== null);
  }
  return out;
}

/** Each session's last changes, texts cut and marked, made to fit the changes' room. */
export function changesSavedText(changes: BySession<FileChange[]>, room = CHANGES_ROOM): string {
  const cut: BySession<FileChange[]> = {};
  for (const [id, list] of Object.entries(changes)) {
    // Every entry its own copy: the fitting below may cut it further.
    cut[id] = list.slice(-SAVED_CHANGES_PER_SESSION).map((c) => ({ ...cutChangeTexts(c) }));
  }
  return fitToRoom(
    { changes: cut },
    room,
    () => Object.values(cut).flatMap((list) => list.flatMap((c) => changeTexts(c, c.timestamp))),
    () =>
      Object.entries(cut).flatMap(([id, list]) =>
        list.map((c) => ({ age: c.timestamp, drop: () => (cut[id] = cut[id].filter((x) => x !== c)) })),
      ),
  ).text;
}

const saver = createSaver(500, () => {
  writeDurable(
    CHANGES_STORAGE_KEY,
    changesSavedText(changesStore.getState().changes),
    'changes',
    '[Changes] localStorage quota exceeded',
  );
});

export const changesStore = makeStore<ChangesState>((set, get) => {
  const saving = (changes: BySession<FileChange[]>) => {
    set({ changes });
    saver.schedule();
  };
  return {
    changes: loadChangesSaved(),
    addChange: (sessionId, change) =>
      saving({ ...get().changes, [sessionId]: mergeChange(get().changes[sessionId] ?? [], change) }),
    removeChange: (sessionId, filePath) =>
      saving({ ...get().changes, [sessionId]: (get().changes[sessionId] ?? []).filter((c) => c.filePath !== filePath) }),
    clearChanges: (sessionId) => {
      if (sessionId in get().changes) saving(without(get().changes, sessionId));
    },
    getSessionStats: (sessionId) => {
      const list = get().changes[sessionId] ?? [];
      const count = (t: FileChange['type']) => list.filter((c) => c.type === t).length;
      return {
        fileCount: list.length,
        additions: list.reduce((n, c) => n + (c.stats?.additions ?? 0), 0),
        deletions: list.reduce((n, c) => n + (c.stats?.deletions ?? 0), 0),
        created: count('create'),
        modified: count('edit'),
        deleted: count('delete'),
      };
    },
  };
});

restoreDurable(CHANGES_STORAGE_KEY, 'changes', (stored) => changesStore.setState({ changes: loadChangesSaved(stored) }));

// A copy saved by an earlier version may be larger than the changes' share:
// written again now, it leaves the sessions their room.
if (storedBytes(readText(CHANGES_STORAGE_KEY) ?? '') > CHANGES_ROOM) saver.schedule();

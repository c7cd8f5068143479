// What the sidebar's buttons do to the stores and the engine. Framework-free.
import { invokeCommand, OPEN_WORKDIR_SELECTOR_EVENT } from '../host';
import { randomChars } from '../stores/algorithms';
import { sessionStore } from '../stores/sessionStore';
import { textFor } from '../stores/texts';
import type { Mode } from '../stores/types';
import { uiStore } from '../stores/uiStore';
import { openSession } from './records';
import { knownWorkDirs, normalizeWorkDir } from './workspace';

const isFolderMode = (mode: Mode) => mode === 'cowork' || mode === 'code';

const NEW_LABEL = { chat: 'sidebar.newChat', cowork: 'sidebar.newTask', code: 'sidebar.newSession', cua: 'sidebar.newCUA' } as const;
export const newSessionLabelKey = (mode: Mode) => NEW_LABEL[mode];

export function newSession(): void {
  const ui = uiStore.getState();
  const mode = ui.activeMode;
  let folder = normalizeWorkDir(ui.workDir);
  if (isFolderMode(mode) && !folder) {
    folder = knownWorkDirs(null, sessionStore.getState().sessions)[0] ?? null;
    if (!folder) {
      window.dispatchEvent(new Event(OPEN_WORKDIR_SELECTOR_EVENT));
      return;
    }
    ui.setWorkDir(folder);
    invokeCommand('set_work_dir', { path: folder }).catch((e) => console.error('[LeftSidebar] set fallback work dir failed:', e));
  }
  const now = Date.now();
  const session = openSession(mode, textFor(NEW_LABEL[mode]), folder, now, `session_${now.toString(36)}_${randomChars(4)}`);
  invokeCommand('new_chat', { mode, sessionId: session.id }).catch(() => {});
}

/** Brings the engine onto a session: its folder, its messages, its worktree. */
async function announce(mode: Mode, id: string, folder: string | null, folderAnyMode: boolean): Promise<void> {
  if (folder && (folderAnyMode || isFolderMode(mode))) {
    uiStore.getState().setWorkDir(folder);
    await invokeCommand('set_work_dir', { path: folder, sessionId: id });
  }
  const messages = sessionStore.getState().messages[id] ?? [];
  if (messages.length > 0) await invokeCommand('restore_session', { mode, sessionId: id, messages, workDir: folder ?? null });
  else await invokeCommand('new_chat', { mode, sessionId: id });
  if (isFolderMode(mode)) await invokeCommand('get_worktree_status', { sessionId: id });
}

export async function selectSession(mode: Mode, id: string): Promise<void> {
  const store = sessionStore.getState();
  if (store.activeSessionId[mode] === id) return;
  store.setActiveSession(mode, id);
  const record = store.sessions[mode].find((s) => s.id === id);
  const folder = isFolderMode(mode) ? normalizeWorkDir(record?.workDir) : null;
  try {
    await announce(mode, id, folder, false);
  } catch (e) {
    console.error('[LeftSidebar] select session failed:', e);
  }
}

export function selectFolder(mode: Mode, folder: string): void {
  sessionStore.getState().setActiveSession(mode, null);
  uiStore.getState().setWorkDir(folder);
  invokeCommand('set_work_dir', { path: folder }).catch((e) => console.error('[LeftSidebar] set selected work dir failed:', e));
}

export const groupKey = (workDir: string | null) => workDir ?? '';

/** The confirmed deletion; the store makes the first remaining session of the list active. */
export async function deleteSessionConfirmed(mode: Mode, id: string): Promise<void> {
  try {
    await invokeCommand('delete_session', { sessionId: id });
  } catch (e) {
    console.error('[LeftSidebar] sidecar delete session failed:', e);
  }
  const store = sessionStore.getState();
  const wasActive = store.activeSessionId[mode] === id;
  store.deleteSession(mode, id);
  if (!wasActive) return;
  const next = sessionStore.getState().activeSessionId[mode];
  if (!next) {
    if (!isFolderMode(mode)) uiStore.getState().setWorkDir(null);
    return;
  }
  const record = sessionStore.getState().sessions[mode].find((s) => s.id === next);
  const folder = normalizeWorkDir(record?.workDir);
  if (!folder && !isFolderMode(mode)) uiStore.getState().setWorkDir(null);
  try {
    await announce(mode, next, folder, true);
  } catch (e) {
    console.error('[LeftSidebar] select session failed:', e);
  }
}

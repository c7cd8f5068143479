// Brings the engine onto the session the interface shows, at mount and at
// every mode change. A newer run makes older ones stale; staleness is checked
// after every wait.
import { invokeCommand } from '../host';
import type { Mode } from '../stores/types';
import { normalizeWorkDir } from './workspace';
import { sessionStore } from '../stores/sessionStore';
import { uiStore } from '../stores/uiStore';

let runs = 0;

export interface SyncRun {
  cancel(): void;
  done: Promise<void>;
}

export function startModeSync(mode: Mode): SyncRun {
  const run = ++runs;
  let cancelled = false;
  let fixed: string | null = null;
  const stale = () =>
    cancelled ||
    run !== runs ||
    uiStore.getState().activeMode !== mode ||
    (fixed !== null && sessionStore.getState().activeSessionId[mode] !== fixed);
  const logUnlessStale = (text: string) => (e: unknown) => {
    if (!stale()) console.error(text, e);
  };

  const done = (async () => {
    const sessions = sessionStore.getState();
    const list = sessions.sessions[mode] ?? [];
    let sessionId = sessions.activeSessionId[mode] ?? null;
    if (!sessionId && list.length > 0) {
      sessionId = list[0].id;
      sessions.setActiveSession(mode, sessionId);
    }
    if (stale()) return;
    const folderMode = mode === 'cowork' || mode === 'code';
    const ui = uiStore.getState();
    if (!sessionId) {
      if (folderMode && (ui.workDir !== null || ui.gitBranch !== null)) ui.setWorkDir(null, null);
      return;
    }
    fixed = sessionId;
    const record = list.find((s) => s.id === sessionId);
    const folder = folderMode ? normalizeWorkDir(record?.workDir) : null;
    if (normalizeWorkDir(ui.workDir) !== folder && !stale()) ui.setWorkDir(folder);
    if (folderMode && folder && !stale()) {
      await invokeCommand('set_work_dir', { path: folder, sessionId }).catch(logUnlessStale('[MainLayout] sync work dir on mode switch failed:'));
    }
    if (stale()) return;
    const messages = sessionStore.getState().messages[sessionId];
    if (messages && messages.length > 0) {
      await invokeCommand('restore_session', { mode, sessionId, messages, workDir: folder ?? null }).catch(
        logUnlessStale('[MainLayout] restore session on mode switch failed:'),
      );
    } else {
      await invokeCommand('new_chat', { mode, sessionId }).catch(logUnlessStale('[MainLayout] new chat on mode switch failed:'));
    }
    if (stale()) return;
    await invokeCommand('get_worktree_status', { sessionId }).catch(logUnlessStale('[MainLayout] get worktree status on mode switch failed:'));
  })();
  return {
    cancel: () => {
      cancelled = true;
    },
    done,
  };
}

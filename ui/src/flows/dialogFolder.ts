// Where the system's open dialogs start: the active session's working folder,
// else the global one. With none the host opens them in the home folder, so a
// dialog never starts in the desktop's list of recent files, where a typed
// path is not taken.
import { activeSession } from '../stores/sessionStore';
import { uiStore } from '../stores/uiStore';
import { normalizeWorkDir } from './workspace';

export function dialogFolder(): string | undefined {
  return normalizeWorkDir(activeSession().record?.workDir) ?? normalizeWorkDir(uiStore.getState().workDir) ?? undefined;
}

// What the keyboard shortcuts ask of the sign-in and update views.
import type { ShortcutHooks } from '../layout/useKeyboardShortcuts';
import { authStore } from '../../stores/authStore';
import { updateStore } from '../../stores/updateStore';

export const appShortcuts: ShortcutHooks = {
  isAuthenticated: () => authStore.getState().phase === 'authenticated',
  updateDialogOpen: () => {
    const s = updateStore.getState();
    return s.dialogOpen && !!s.latestRelease;
  },
  cancelUpdateDialog: () => updateStore.getState().cancelDialog(),
};

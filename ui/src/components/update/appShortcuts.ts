// What the keyboard shortcuts ask of the sign-in and update views.
import type { ShortcutHooks } from '../layout/useKeyboardShortcuts';
import { updateStore } from '../../stores/updateStore';

export const appShortcuts: ShortcutHooks = {
  updateDialogOpen: () => {
    const s = updateStore.getState();
    return s.dialogOpen && !!s.latestRelease;
  },
  cancelUpdateDialog: () => updateStore.getState().cancelDialog(),
};

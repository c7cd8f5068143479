// Test helper: puts every store, the composer's state and the bridge state back to a fresh page.

import { cancelSaves } from '../stores/persist';
import { resetBridgeState } from '../stores/bridgeState';
import { agentsStore } from '../stores/agentsStore';
import { changesStore } from '../stores/changesStore';
import { pendingStore } from '../stores/pendingStore';
import { sessionStore } from '../stores/sessionStore';
import { toolsStore } from '../stores/toolsStore';
import { uiStore, UI_DEFAULTS, UI_TRANSIENT } from '../stores/uiStore';
import { updateStore, UPDATE_DEFAULTS } from '../stores/updateStore';
import { resetAuth } from '../stores/authStore';
import { composerStore, initialComposerState } from '../stores/composerStore';

export function resetStores(): void {
  cancelSaves();
  uiStore.setState({ ...UI_DEFAULTS, ...UI_TRANSIENT() });
  sessionStore.setState({
    sessions: { chat: [], cowork: [], code: [], cua: [] },
    activeSessionId: { chat: null, cowork: null, code: null, cua: null },
    messages: {},
    streaming: {},
    recentlyCompleted: {},
  });
  changesStore.setState({ changes: {} });
  agentsStore.setState({ agents: {}, stopState: {} });
  toolsStore.setState({
    skills: { chat: [], cowork: [], code: [], cua: [] },
    contextUsage: {},
    todos: {},
    cuaProgress: null,
    mergeWorktreeInProgress: {},
  });
  pendingStore.setState({ pendingPermissions: [], pendingQuestions: [] });
  updateStore.setState({ ...UPDATE_DEFAULTS, ignoredVersions: [] });
  resetAuth();
  resetBridgeState();
  composerStore.setState(initialComposerState());
}

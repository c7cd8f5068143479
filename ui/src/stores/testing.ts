// Test helper: puts every store and the bridge state back to a fresh page.

import { cancelSaves } from './persist';
import { resetBridgeState } from './bridgeState';
import { agentsStore } from './agentsStore';
import { changesStore } from './changesStore';
import { pendingStore } from './pendingStore';
import { sessionStore } from './sessionStore';
import { toolsStore } from './toolsStore';
import { uiStore } from './uiStore';

export function resetStores(): void {
  cancelSaves();
  uiStore.setState({
    activeMode: 'chat',
    theme: 'system',
    showThinking: false,
    leftSidebarOpen: true,
    leftSidebarWidth: 260,
    rightSidebarOpen: true,
    rightSidebarWidth: 280,
    diffModal: null,
    resumeModal: null,
    settingsOpen: false,
    workDir: null,
    gitBranch: null,
    compacting: false,
    language: 'zh',
    cuaMode: 'fast',
    gitWarning: null,
    storageFull: [],
  });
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
    cuaProgressSessionId: null,
    mergeWorktreeInProgress: {},
  });
  pendingStore.setState({ pendingPermissions: [], pendingQuestions: [] });
  resetBridgeState();
}

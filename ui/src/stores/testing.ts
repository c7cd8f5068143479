// Test helper: puts every store and the bridge state back to a fresh page.

import { cancelSaves } from './persist';
import { useUIStore } from './uiStore';
import { useSessionStore } from './sessionStore';
import { useChangesStore } from './changesStore';
import { useAgentsStore } from './agentsStore';
import { useToolsStore } from './toolsStore';
import { usePendingStore } from './pendingStore';
import { resetBridgeState } from './bridgeState';

export function resetStores(): void {
  cancelSaves();
  useUIStore.setState({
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
  useSessionStore.setState({
    sessions: { chat: [], cowork: [], code: [], cua: [] },
    activeSessionId: { chat: null, cowork: null, code: null, cua: null },
    messages: {},
    streaming: {},
    recentlyCompleted: {},
  });
  useChangesStore.setState({ changes: {} });
  useAgentsStore.setState({ agents: {}, stopState: {} });
  useToolsStore.setState({
    skills: { chat: [], cowork: [], code: [], cua: [] },
    contextUsage: {},
    todos: {},
    cuaProgress: null,
    cuaProgressSessionId: null,
    mergeWorktreeInProgress: {},
  });
  usePendingStore.setState({ pendingPermissions: [], pendingQuestions: [] });
  resetBridgeState();
}

// The page's state core, free of any view framework: the stores, their
// records and rules, what engine events do to them, and the lost-engine rule.
// Views read the stores through the hooks in hooks/; everything else reads
// and changes them here directly.
export * from './types';
export * from './algorithms';
export { flushSaves, installSaveOnLeave } from './persist';
export { uiStore, UI_STORAGE_KEY, type UIState } from './uiStore';
export { sessionStore, findSession, activeSession, activeSessionRecord, addressStream, SESSIONS_STORAGE_KEY, type SessionState } from './sessionStore';
export { changesStore, mergeChange, CHANGES_STORAGE_KEY, type ChangesState, type SessionChangeStats } from './changesStore';
export { agentsStore, type AgentsState } from './agentsStore';
export { toolsStore, TOOLS_STORAGE_KEY, type ToolsState } from './toolsStore';
export { pendingStore, type PendingState } from './pendingStore';
export { bridgeState } from './bridgeState';
export { textFor, pickText } from './texts';
export { handleSidecarDisconnect, syncSidecarState, disconnectText, resetCommandState } from './connection';
export { startSidecarBridge } from './sidecarBridge';
export {
  resumeByIndex,
  resumeByNameOrId,
  getResumeCandidates,
  getPendingResumeTarget,
  handleSidecarEvent,
  SIDECAR_EVENTS,
  STOP_SETTLE_TIMEOUT_MS,
} from './sidecarEvents';
export { updateStore, compareVersions, readRelease, UPDATE_STORAGE_KEY, type UpdateState, type ReleaseInfo } from './updateStore';
export { authStore, loadAuth, handleLoginCallback, handleLoginError, listenForLogin, type AuthState, type AuthPhase, type AccountProfile } from './authStore';

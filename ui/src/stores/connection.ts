// What a lost engine does to the page's state, and the re-synchronisation of a
// fresh engine.

import {
  DEFAULT_MODEL,
  PERMISSION_LEVEL_KEY,
  SEARCH_ENGINE_KEY,
  SELECTED_MODEL_KEY,
  BASE_URL_KEY,
  DISCONNECT_EVENT,
  DISCONNECT_GUARD_MS,
  invokeCommand,
  loadApiKey,
  normalizeSearchEngine,
  onChannelClosed,
  resetCommandReport,
} from '../host/commands';
import { readText, storage } from '../common/storage';
import { agentsStore } from './agentsStore';
import { withoutImagePlaceholders } from './algorithms';
import { bridgeState } from './bridgeState';
import { pendingStore } from './pendingStore';
import { activeSession, sessionStore } from './sessionStore';
import { toolsStore } from './toolsStore';
import { emptyUsage } from './types';
import { uiStore, UI_STORAGE_KEY } from './uiStore';

let lastDisconnectAt = 0;

/** For tests: forget the last outage. */
export function resetCommandState(): void {
  resetCommandReport();
  lastDisconnectAt = 0;
}

export function disconnectText(language = uiStore.getState().language): string {
  return language === 'zh'
    ? '后端连接已断开（sidecar 已退出或重启）。已自动结束当前生成。'
    : 'Backend connection was lost (sidecar exited or restarted). The current stream was stopped automatically.';
}

function endTurn(sessionId: string, note: string) {
  const sessions = sessionStore.getState();
  if (!sessions.streaming[sessionId]) return;
  sessions.appendStreamToken(`\n\n**Error:** ${note}`, sessionId);
  sessionStore.getState().finalizeStream(emptyUsage(), sessionId);
  delete bridgeState.deferredCompletions[sessionId];
  agentsStore.getState().setSessionStopState(sessionId, 'idle');
}

/** Ends every running turn; answers false when a disconnect was handled less than 1200 ms ago. */
export function handleSidecarDisconnect(source: string): boolean {
  const now = Date.now();
  if (lastDisconnectAt !== 0 && now - lastDisconnectAt < DISCONNECT_GUARD_MS) return false;
  lastDisconnectAt = now;
  const message = disconnectText();
  const ui = uiStore.getState();
  if (ui.compacting) ui.setCompacting(false);
  pendingStore.getState().clearAll();
  toolsStore.getState().setCuaProgress(null);
  for (const id of Object.keys(sessionStore.getState().streaming)) endTurn(id, message);
  try {
    window.dispatchEvent(new CustomEvent(DISCONNECT_EVENT, { detail: { source, message } }));
  } catch {
    /* no listeners is fine */
  }
  return true;
}

// Installed as this module loads; stores/index.ts and so every view's hooks load it.
onChannelClosed((source, command, args) => {
  const handled = handleSidecarDisconnect(source);
  // A turn started after the outage was handled would otherwise wait forever.
  if (!handled && command === 'send_message' && typeof args.sessionId === 'string') {
    endTurn(args.sessionId, disconnectText());
  }
});

const setConfig = (key: string, value: string) => invokeCommand('set_config', { key, value });

/** Hands the page's settings and active session to a fresh engine, each call awaited in turn. */
export async function syncSidecarState(reason: string): Promise<void> {
  try {
    storage()?.setItem(SELECTED_MODEL_KEY, DEFAULT_MODEL);
  } catch {
    /* the model is still sent below */
  }
  await invokeCommand('switch_model', { model: DEFAULT_MODEL });

  await setConfig('apiKey', await loadApiKey());
  const baseUrl = readText(BASE_URL_KEY);
  if (baseUrl) await setConfig('baseUrl', baseUrl);
  const model = readText(SELECTED_MODEL_KEY) || DEFAULT_MODEL;
  if (model) await setConfig('model', model);

  if (readText(UI_STORAGE_KEY)) {
    const ui = uiStore.getState();
    await setConfig('theme', ui.theme);
    await setConfig('showThinking', ui.showThinking ? 'true' : 'false');
    await setConfig('cuaMode', ui.cuaMode);
    await setConfig('language', ui.language || 'en');
  }

  const searchEngine = readText(SEARCH_ENGINE_KEY);
  if (searchEngine) {
    const value = normalizeSearchEngine(searchEngine);
    await setConfig('searchEngine', value);
    console.info(`[useSidecar] syncSidecarState(${reason}) searchEngine=${value}`);
  }

  const level = readText(PERMISSION_LEVEL_KEY);
  if (level === 'bypass') {
    await setConfig('permissionMode', 'bypass');
  } else if (level === 'auto-safe') {
    await setConfig('permissionMode', 'ask');
    await setConfig('autoSafeTools', 'true');
  }

  try {
    await invokeCommand('list_skills', {});
  } catch {
    // The list arrives as "sidecar:skillList" anyway.
  }

  const globalDir = uiStore.getState().workDir;
  if (globalDir) await invokeCommand('set_work_dir', { path: globalDir });

  const { mode, id: sessionId, record } = activeSession();
  if (sessionId) {
    const own = record?.workDir;
    const folder = own || uiStore.getState().workDir || null;
    if (folder) await invokeCommand('set_work_dir', { path: folder, sessionId });
    const messages = sessionStore.getState().messages[sessionId] ?? [];
    if (messages.length > 0) {
      await invokeCommand('restore_session', {
        mode,
        sessionId,
        messages: withoutImagePlaceholders(messages),
        workDir: folder,
      });
    } else {
      await invokeCommand('new_chat', { mode, sessionId });
    }
    try {
      await invokeCommand('get_worktree_status', { sessionId });
    } catch (error) {
      console.warn('[useSidecar] get worktree status during sync failed:', error);
    }
  }
  console.info(`[useSidecar] state synchronized after ${reason}`);
}

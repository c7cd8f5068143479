// Engine commands, the lost-engine rule and the re-synchronisation of a fresh engine.

import { loadShellApi } from './bridge';
import { useUIStore, UI_STORAGE_KEY } from '../stores/uiStore';
import { useSessionStore } from '../stores/sessionStore';
import { useAgentsStore } from '../stores/agentsStore';
import { useToolsStore } from '../stores/toolsStore';
import { usePendingStore } from '../stores/pendingStore';
import { bridgeState } from '../stores/bridgeState';
import { readText, storage } from '../stores/persist';
import { withoutImagePlaceholders } from '../stores/algorithms';
import { emptyUsage } from '../stores/types';

export const DEFAULT_MODEL = 'nalvo-tidewell';
export const SELECTED_MODEL_KEY = 'nalvo_selected_model';
/** Where older builds kept the API key in the clear; moved to the credential store once. */
export const LEGACY_API_KEY_KEY = 'nalvo_api_key';
export const BASE_URL_KEY = 'nalvo_settings_base_url';
export const SEARCH_ENGINE_KEY = 'nalvo_search_engine';
export const PERMISSION_LEVEL_KEY = 'nalvo_permission_level';
export const DISCONNECT_EVENT = 'nalvo:sidecar-disconnected';
export const OPEN_WORKDIR_SELECTOR_EVENT = 'nalvo:open-workdir-selector';
export const DISCONNECT_GUARD_MS = 1200;

let channelClosedReported = false;
let lastDisconnectAt = 0;

/** Cleared by every "sidecar:restarted", so each outage is reported once. */
export function clearChannelClosedReported(): void {
  channelClosedReported = false;
}

/** For tests: forget the last outage. */
export function resetCommandState(): void {
  channelClosedReported = false;
  lastDisconnectAt = 0;
}

function errorText(error: unknown): string {
  if (error && typeof error === 'object' && 'message' in error) {
    const m = (error as { message?: unknown }).message;
    return m === undefined || m === null ? '' : String(m);
  }
  return error === undefined || error === null ? '' : String(error);
}

export function isChannelClosedError(error: unknown): boolean {
  const text = errorText(error).toLowerCase();
  return text.includes('channel closed') || text.includes('ipc channel is closed');
}

/** Absent members are left out, so the host reads null for them. */
function compact(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(args)) if (v !== undefined) out[k] = v;
  return out;
}

export function disconnectText(language = useUIStore.getState().language): string {
  return language === 'zh'
    ? '后端连接已断开（sidecar 已退出或重启）。已自动结束当前生成。'
    : 'Backend connection was lost (sidecar exited or restarted). The current stream was stopped automatically.';
}

function endTurn(sessionId: string, note: string) {
  const sessions = useSessionStore.getState();
  if (!sessions.streaming[sessionId]) return;
  sessions.appendStreamToken(`\n\n**Error:** ${note}`, sessionId);
  useSessionStore.getState().finalizeStream(emptyUsage(), sessionId);
  delete bridgeState.deferredCompletions[sessionId];
  useAgentsStore.getState().setSessionStopState(sessionId, 'idle');
}

/** Ends every running turn; answers false when a disconnect was handled less than 1200 ms ago. */
export function handleSidecarDisconnect(source: string): boolean {
  const now = Date.now();
  if (lastDisconnectAt !== 0 && now - lastDisconnectAt < DISCONNECT_GUARD_MS) return false;
  lastDisconnectAt = now;
  const message = disconnectText();
  const ui = useUIStore.getState();
  if (ui.compacting) ui.setCompacting(false);
  usePendingStore.getState().clearAll();
  useToolsStore.getState().setCuaProgress(null);
  for (const id of Object.keys(useSessionStore.getState().streaming)) endTurn(id, message);
  try {
    window.dispatchEvent(new CustomEvent(DISCONNECT_EVENT, { detail: { source, message } }));
  } catch {
    /* no listeners is fine */
  }
  return true;
}

/**
 * Calls an engine command. A closed channel is handled here and answers
 * undefined; any other failure is logged and passed on.
 */
export async function invokeCommand<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
): Promise<T | undefined> {
  const api = loadShellApi();
  if (!api) return undefined;
  try {
    return (await api.invoke(command, compact(args))) as T;
  } catch (error) {
    if (!isChannelClosedError(error)) {
      console.error(`[useSidecar] invoke ${command} failed:`, error);
      throw error;
    }
    const handled = handleSidecarDisconnect(`invoke:${command}`);
    // A turn started after the outage was handled would otherwise wait forever.
    if (!handled && command === 'send_message' && typeof args.sessionId === 'string') {
      endTurn(args.sessionId, disconnectText());
    }
    if (!channelClosedReported) {
      const key = command === 'set_config' && typeof args.key === 'string' ? ` key=${args.key}` : '';
      console.warn(`[useSidecar] ${command}${key} ignored: channel closed (backend restarting or app shutting down)`);
      channelClosedReported = true;
    }
    return undefined;
  }
}

/** A shell call without the engine wrapper; failures go to the caller. */
export async function invokeDirect<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const api = loadShellApi();
  if (!api) throw new Error('shell API not available');
  return (await api.invoke(command, compact(args))) as T;
}

export interface TestApiAnswer {
  ok: boolean;
  message: string;
  model: string;
  requestId: string;
}

export function testApi(args: { apiKey: string; baseUrl: string; model: string | null }): Promise<TestApiAnswer> {
  return invokeDirect<TestApiAnswer>('test_api', args);
}

export interface KeyboardInputStatus {
  sourceId: string;
  isEnglish: boolean;
  needsWarning: boolean;
}

/** Answers undefined when the shell is missing or the call fails. */
export async function getKeyboardInputStatus(): Promise<KeyboardInputStatus | undefined> {
  const api = loadShellApi();
  if (!api) return undefined;
  try {
    return (await api.invoke('get_keyboard_input_status', {})) as KeyboardInputStatus;
  } catch (error) {
    if (isChannelClosedError(error)) handleSidecarDisconnect('invoke:get_keyboard_input_status');
    else console.warn('[useSidecar] get_keyboard_input_status failed:', error);
    return undefined;
  }
}

// ---- The model API key lives in the host's credential store ----

/**
 * The stored API key, empty when none. A key that older builds left in web
 * storage is moved to the credential store once and then removed; while the
 * host cannot store it yet, it stays where it is and is still used.
 */
export async function loadApiKey(): Promise<string> {
  const legacy = readText(LEGACY_API_KEY_KEY);
  if (legacy) {
    try {
      await invokeDirect('save_api_key', { key: legacy });
      storage()?.removeItem(LEGACY_API_KEY_KEY);
    } catch (error) {
      console.warn('[settings] moving the API key to the credential store failed:', error);
    }
    return legacy;
  }
  try {
    const key = await invokeDirect<unknown>('get_api_key', {});
    return typeof key === 'string' ? key : '';
  } catch {
    // Hosts without the credential commands answer "not available": no key.
    return '';
  }
}

/** Stores the API key with the host; rejects with the host's error text. */
export async function saveApiKey(key: string): Promise<void> {
  await invokeDirect('save_api_key', { key });
  try {
    storage()?.removeItem(LEGACY_API_KEY_KEY);
  } catch {
    /* nothing left to move */
  }
}

export function normalizeSearchEngine(text: string): 'duckduckgo' | 'baidu' | 'bing' {
  const v = text.trim().toLowerCase();
  return v === 'baidu' || v === 'bing' ? v : 'duckduckgo';
}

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
    const ui = useUIStore.getState();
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

  const globalDir = useUIStore.getState().workDir;
  if (globalDir) await invokeCommand('set_work_dir', { path: globalDir });

  const mode = useUIStore.getState().activeMode;
  const sessions = useSessionStore.getState();
  const sessionId = sessions.activeSessionId[mode];
  if (sessionId) {
    const own = sessions.sessions[mode].find((s) => s.id === sessionId)?.workDir;
    const folder = own || useUIStore.getState().workDir || null;
    if (folder) await invokeCommand('set_work_dir', { path: folder, sessionId });
    const messages = useSessionStore.getState().messages[sessionId] ?? [];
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

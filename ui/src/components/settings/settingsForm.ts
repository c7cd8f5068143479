// What Save and Test API do with the settings form, apart from the view.
import {
  BASE_URL_KEY,
  PERMISSION_LEVEL_KEY,
  SEARCH_ENGINE_KEY,
  SELECTED_MODEL_KEY,
  errorKind,
  invokeCommand,
  loadApiKey,
  loadShellApi,
  normalizeSearchEngine,
  saveApiKey,
  testApi,
} from '../../host';
import { readText, storage } from '../../common/storage';
import { errorText } from '../../common/values';
import { DEFAULT_API_BASE } from '../../stores/authConfig';
import { uiStore } from '../../stores/uiStore';

export const OLD_BASE_URL_KEY = 'nalvo_base_url';

export interface SettingsForm {
  apiKey: string;
  baseUrl: string;
  permissionLevel: string;
  searchEngine: 'duckduckgo' | 'baidu' | 'bing';
}

export type TestResult = { kind: 'success' | 'error'; message: string };

/** The form as stored now; the API key comes from the host's credential store. */
export async function loadSettingsForm(): Promise<SettingsForm> {
  const base = readText(BASE_URL_KEY);
  const level = readText(PERMISSION_LEVEL_KEY);
  return {
    apiKey: await loadApiKey(),
    baseUrl: base ? base : DEFAULT_API_BASE,
    permissionLevel: level ? level : 'ask',
    searchEngine: normalizeSearchEngine(readText(SEARCH_ENGINE_KEY) ?? ''),
  };
}

function write(key: string, value: string | null) {
  try {
    if (value === null) storage()?.removeItem(key);
    else storage()?.setItem(key, value);
  } catch {
    /* the engine still gets the values below */
  }
}

/** The engine's permission settings for a stored level. */
function permissionConfig(level: string): [string, string][] {
  if (level === 'bypass') return [['permissionMode', 'bypass']];
  if (level === 'auto-safe') return [['permissionMode', 'ask'], ['autoSafeTools', 'true']];
  return [['permissionMode', 'ask'], ['autoSafeTools', 'false']];
}

/**
 * Stores the form, then hands every setting to the engine in a fixed order.
 * A key the credential store refused stops it before anything is changed,
 * with the store's message, so the dialog can stay open and say so.
 */
export async function saveSettings(form: SettingsForm): Promise<{ ok: true } | { ok: false; message: string }> {
  // Trimmed as the connection test trims them, so what was tested is what is kept.
  const apiKey = form.apiKey.trim();
  const baseUrl = form.baseUrl.trim();
  try {
    await saveApiKey(apiKey);
  } catch (error) {
    console.error('[settings] failed to store the API key:', error);
    return { ok: false, message: errorText(error) || 'unknown error' };
  }
  write(BASE_URL_KEY, baseUrl);
  write(OLD_BASE_URL_KEY, null);
  write(PERMISSION_LEVEL_KEY, form.permissionLevel);
  write(SEARCH_ENGINE_KEY, form.searchEngine);
  const ui = uiStore.getState();
  const calls: [string, string][] = [
    ['apiKey', apiKey],
    ['baseUrl', baseUrl],
    ['theme', ui.theme],
    ['showThinking', ui.showThinking ? 'true' : 'false'],
    ['language', ui.language],
    ['cuaMode', ui.cuaMode],
    ...permissionConfig(form.permissionLevel),
    ['searchEngine', form.searchEngine],
  ];
  try {
    for (const [key, value] of calls) await invokeCommand('set_config', { key, value });
    console.log(`[settings] persisted searchEngine=${form.searchEngine}`);
  } catch (error) {
    console.error('[settings] failed to sync settings to sidecar:', error);
  }
  return { ok: true };
}

/** The connection test's outcome; `fill` and `failed` give the texts. */
export async function runApiTest(
  apiKey: string,
  baseUrl: string,
): Promise<{ ok: true } | { ok: false; reason: 'fill' | 'https' | 'failed'; message: string }> {
  const key = apiKey.trim();
  const base = baseUrl.trim();
  if (!key || !base) return { ok: false, reason: 'fill', message: '' };
  if (!loadShellApi()) return { ok: false, reason: 'failed', message: 'The desktop shell is not available.' };
  const model = readText(SELECTED_MODEL_KEY);
  try {
    await testApi({ apiKey: key, baseUrl: base, model: model ? model : null });
    return { ok: true };
  } catch (error) {
    const message = errorText(error);
    // The host refuses to send the key over plain http to another machine.
    if (errorKind(error) === 'insecure_address') return { ok: false, reason: 'https', message };
    return { ok: false, reason: 'failed', message };
  }
}

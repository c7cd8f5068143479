// The sign-in phase and the verified account. Tokens live in the host's
// credential store; web storage keeps only addresses and the preset cache.
import { invokeDirect, loadShellApi, type CommandArgs } from '../host';
import { readText, storage } from '../common/storage';
import { errorText, isRecord } from '../common/values';
import { lookupText } from '../i18n';
import { makeStore } from './makeStore';
import { uiStore } from './uiStore';
import {
  API_KEY_CONSOLE_URL,
  ENV_CONFIG_URL,
  FIXED_ENV_KEY,
  accountRequestUrl,
  isAllowedServiceAddress,
  deriveAccountBase,
  normalizeAccountBase,
  normalizePreset,
  normalizePresets,
  normalizeSiteUrl,
  parseEnvironmentConfig,
  presetsChanged,
  withoutQuery,
  type EnvironmentPreset,
} from './authConfig';

export type AuthPhase = 'checking' | 'unauthenticated' | 'authenticated';

export interface AccountProfile {
  id: string;
  username: string;
  nickname: string;
  avatar: string;
}

export interface AuthState {
  phase: AuthPhase;
  user: AccountProfile | null;
  error: string | null;
  /** What the user can do something about, told by how the sign-in failed. */
  trouble: SignInTrouble | null;
  selectedEnvKey: string;
  environments: EnvironmentPreset[];

  bootstrap(): Promise<void>;
  refreshEnvironments(): Promise<void>;
  retry(): Promise<void>;
  openLogin(): Promise<void>;
  logout(options?: { continueOnServerError?: boolean }): Promise<void>;
  setError(message: string, trouble?: SignInTrouble | null): void;
}

/**
 * The failures of a sign-in that the user can act on: the credential store's
 * keyring, a service address that is not https, a browser that did not open,
 * a service that did not answer. Told by where the failure arose and by the
 * host's error kind, never by the words of its text.
 */
export type SignInTrouble = 'keyring' | 'https' | 'browser' | 'unreachable';

export const CLOUD_WEB_URL_KEY = 'nalvo_cloud_web_url';
export const AUTH_API_BASE_KEY = 'nalvo_auth_api_base';
export const AUTH_ENV_KEY = 'nalvo_auth_env';
export const ENV_CACHE_KEY = 'nalvo_auth_env_cache_v3';
const OLD_CACHE_KEYS = ['nalvo_auth_env_cache_v1', 'nalvo_auth_env_cache_v2'];
export const ENV_CONFIG_URL_KEY = 'nalvo_auth_env_config_url';
export const LOGIN_CALLBACK_KEY = 'nalvo_login_callback';
export const LEGACY_TOKEN_KEY = 'nalvo_auth_token';

export const USER_PATH = '/api/v1/auth/users';
export const LOGOUT_PATH = '/api/v1/auth/logout';
export const ACCOUNT_TIMEOUT_MS = 12_000;
export const CONFIG_TIMEOUT_MS = 10_000;
const TIMEOUT_TEXT = 'Request timed out while fetching user profile.';
const BROWSER_NOT_OPENED = 'The system browser could not be opened for the sign-in';

// ---- Web storage, where a failure counts as absent or is ignored ----

const nonBlank = (key: string) => {
  const v = readText(key);
  return v !== null && v.trim() !== '' ? v : null;
};
function write(key: string, value: string) {
  try {
    storage()?.setItem(key, value);
  } catch {
    /* ignored */
  }
}
function remove(key: string) {
  try {
    storage()?.removeItem(key);
  } catch {
    /* ignored */
  }
}

function readCache(): EnvironmentPreset[] {
  const text = readText(ENV_CACHE_KEY);
  if (text === null) return [];
  try {
    const doc: unknown = JSON.parse(text);
    if (!isRecord(doc) || doc.version !== 1 || !Array.isArray(doc.environments)) return [];
    return normalizePresets(doc.environments);
  } catch {
    return [];
  }
}

// ---- Page-life state outside the store ----

let loadedList: EnvironmentPreset[] = [];
let currentList: EnvironmentPreset[] = [];
let recheckQueued = false;
let forcedSignOutRunning = false;
/** Only the newest check may set the state; sign-outs move it on too. */
let checkGeneration = 0;
/** A browser sign-in was started and has not reported back. */
let loginPending = false;

function presetFor(key: string): EnvironmentPreset {
  return currentList.find((p) => p.key === key) ?? normalizePreset({ key });
}

function writeEndpointRecords(key: string) {
  const p = presetFor(key);
  write(CLOUD_WEB_URL_KEY, p.cloudWebUrl);
  write(AUTH_API_BASE_KEY, p.authApiBase);
}

export function accountBase(): string {
  const stored = nonBlank(AUTH_API_BASE_KEY);
  return stored ? normalizeAccountBase(stored) : deriveAccountBase(readText(CLOUD_WEB_URL_KEY));
}

export function signInSite(): string {
  const stored = nonBlank(CLOUD_WEB_URL_KEY);
  if (stored) return normalizeSiteUrl(stored);
  const origin = typeof location !== 'undefined' ? location.origin : '';
  return /^https?:\/\//i.test(origin) ? origin : normalizeSiteUrl('');
}

// ---- Tokens ----

async function readCredential(command: 'get_auth_token_for_env' | 'get_google_access_token_for_env', envKey: string): Promise<string> {
  try {
    const v = await invokeDirect(command, { envKey });
    return typeof v === 'string' ? v.trim() : '';
  } catch {
    return '';
  }
}

async function saveCredential<C extends 'save_auth_token_for_env' | 'save_google_access_token_for_env'>(
  command: C,
  args: CommandArgs<C>,
): Promise<boolean> {
  try {
    await invokeDirect(command, args);
    return true;
  } catch {
    return false;
  }
}

/**
 * The stored sign-in token; one left in web storage by an older install is
 * moved first. Once the store holds a token, a record still in web storage is
 * stale (its removal may not have reached the disk before the program ended)
 * and is dropped rather than written over the newer token.
 */
export async function readSignInToken(envKey: string): Promise<string> {
  const legacy = nonBlank(`${LEGACY_TOKEN_KEY}:${envKey}`) ?? nonBlank(LEGACY_TOKEN_KEY);
  if (legacy !== null) {
    const stored = await readCredential('get_auth_token_for_env', envKey);
    if (stored || (await saveCredential('save_auth_token_for_env', { envKey, token: legacy }))) {
      remove(`${LEGACY_TOKEN_KEY}:${envKey}`);
      remove(LEGACY_TOKEN_KEY);
    }
    if (stored) return stored;
  }
  const token = await readCredential('get_auth_token_for_env', envKey);
  return token || (legacy?.trim() ?? '');
}

async function clearTokens(envKey: string) {
  await saveCredential('save_auth_token_for_env', { envKey, token: '' });
  await saveCredential('save_google_access_token_for_env', { envKey, key: '' });
}

// ---- Account requests ----

export class AccountRequestError extends Error {
  constructor(
    message: string,
    readonly status?: number,
    readonly trouble: SignInTrouble | null = null,
  ) {
    super(message);
  }
}

const troubleOf = (error: unknown): SignInTrouble | null => (error instanceof AccountRequestError ? error.trouble : null);

async function readJson(response: Response): Promise<unknown> {
  try {
    return await response.json();
  } catch {
    return null;
  }
}

function failureText(body: unknown, status: number): string {
  const b = isRecord(body) ? body : {};
  if (typeof b.message === 'string' && b.message !== '') return b.message;
  if (typeof b.error === 'string' && b.error !== '') return b.error;
  return `HTTP ${status}`;
}

/** The failure text for an address that breaks the https rule. */
const notHttps = (what: string, url: string) => `The ${what} must be reached over https (plain http only on this machine) @ ${withoutQuery(url)}`;

/**
 * A request to the account interface: the token goes only to an https address
 * or to this machine, the time limit aborts it, and a 401 answer starts the
 * forced sign-out.
 */
async function accountRequest(url: string, token: string): Promise<{ response: Response; body: unknown }> {
  const at = ` @ ${withoutQuery(url)}`;
  if (!isAllowedServiceAddress(url)) throw new AccountRequestError(notHttps('account service', url), undefined, 'https');
  const controller = new AbortController();
  // One limit for the whole request: a server that sends its headers and then
  // stalls in the body must not hold the card on "checking".
  let timedOut = false;
  let expire: () => void = () => {};
  const deadline = new Promise<never>((_, reject) => {
    expire = () => reject(new AccountRequestError(TIMEOUT_TEXT + at, undefined, 'unreachable'));
  });
  deadline.catch(() => {});
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
    expire();
  }, ACCOUNT_TIMEOUT_MS);
  try {
    let response: Response;
    try {
      response = await Promise.race([
        fetch(url, {
          method: 'GET',
          headers: { Accept: 'application/json', Authorization: `Bearer ${token}` },
          signal: controller.signal,
        }),
        deadline,
      ]);
    } catch (error) {
      if (timedOut) throw new AccountRequestError(TIMEOUT_TEXT + at, undefined, 'unreachable');
      throw new AccountRequestError((errorText(error) || 'Unknown error') + at, undefined, 'unreachable');
    }
    if (response.status === 401) void forceSignOut(url);
    // An aborted body reads as no JSON: the limit is told apart afterwards.
    const body = await Promise.race([readJson(response), deadline]);
    if (timedOut) throw new AccountRequestError(TIMEOUT_TEXT + at, undefined, 'unreachable');
    return { response, body };
  } finally {
    clearTimeout(timer);
  }
}

const firstText = (o: Record<string, unknown>, names: string[]) => {
  for (const n of names) {
    const v = o[n];
    if (typeof v === 'string' && v !== '') return v;
  }
  return undefined;
};

/** The account from the user check's answer, or null when it holds none. */
export function readProfile(body: unknown): AccountProfile | null {
  if (!isRecord(body)) return null;
  const found = [body.data, body.user, body].find((v) => v !== undefined && v !== null);
  if (!isRecord(found)) return null;
  const id = firstText(found, ['id', 'sub', 'user_id']);
  const username = firstText(found, ['username', 'email']) ?? id ?? 'user';
  return {
    id: id ?? username,
    username,
    nickname: firstText(found, ['nickname', 'name']) ?? username,
    avatar: firstText(found, ['avatar', 'picture']) ?? '',
  };
}

export async function fetchProfile(token: string): Promise<AccountProfile> {
  const url = accountRequestUrl(accountBase(), USER_PATH);
  const { response, body } = await accountRequest(url, token);
  const at = ` @ ${withoutQuery(url)}`;
  if (!response.ok) throw new AccountRequestError(failureText(body, response.status) + at, response.status);
  const profile = readProfile(body);
  if (!profile) throw new AccountRequestError(`Invalid user response${at}`);
  return profile;
}

/** A server-given sign-out page is opened only when it is a page of the sign-in site under the https rule. */
export function trustedLogoutUrl(text: string, site: string): string | null {
  try {
    const u = new URL(text);
    return isAllowedServiceAddress(u.href) && u.host === new URL(site).host ? u.href : null;
  } catch {
    return null;
  }
}

/** Resolves to false when the system opener refused the address and a new window was the last resort. */
function openAddress(url: string): Promise<boolean> {
  return invokeDirect('open_path', { path: url }).then(
    () => true,
    () => {
      try {
        window.open(url, '_blank', 'noopener,noreferrer');
      } catch {
        /* nothing left to try */
      }
      return false;
    },
  );
}

async function serverSignOut(token: string, googleToken: string) {
  let url = accountRequestUrl(accountBase(), LOGOUT_PATH);
  if (googleToken) {
    try {
      const u = new URL(url);
      u.searchParams.set('gtoken', googleToken);
      url = u.href;
    } catch {
      url += `?gtoken=${encodeURIComponent(googleToken)}`;
    }
  }
  const { response, body } = await accountRequest(url, token);
  if (response.status === 401) return;
  if (!response.ok) throw new AccountRequestError(`${failureText(body, response.status)} @ ${withoutQuery(url)}`, response.status);
  const b = isRecord(body) ? body : {};
  const d = isRecord(b.data) ? b.data : {};
  const given = [d.logout_url, d.logoutUrl, b.logout_url, b.logoutUrl].map((v) => (typeof v === 'string' ? v.trim() : '')).find((v) => v !== '');
  if (!given) return;
  const safe = trustedLogoutUrl(given, signInSite());
  if (safe) void openAddress(safe);
  else console.warn('[auth] sign-out page ignored: not a page of the sign-in site under the https rule');
}

// ---- The configuration service ----

async function fetchEnvironmentConfig(): Promise<EnvironmentPreset[]> {
  const url = nonBlank(ENV_CONFIG_URL_KEY)?.trim() ?? ENV_CONFIG_URL;
  if (!isAllowedServiceAddress(url)) throw new Error(notHttps('configuration service', url));
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), CONFIG_TIMEOUT_MS);
  try {
    // No token here, and a 401 from this service signs nobody out.
    const response = await fetch(url, { headers: { Accept: 'application/json' }, cache: 'no-store', signal: controller.signal });
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    return parseEnvironmentConfig(await readJson(response));
  } finally {
    clearTimeout(timer);
  }
}

function writeCache(list: EnvironmentPreset[]) {
  write(ENV_CACHE_KEY, JSON.stringify({ version: 1, updatedAt: Date.now(), environments: list }));
  OLD_CACHE_KEYS.forEach(remove);
}

// ---- The store ----

function localeForSignIn(): 'zh' | 'en' {
  const pick = (l: unknown) => (typeof l !== 'string' ? null : l.startsWith('zh') ? 'zh' : l.startsWith('en') ? 'en' : null);
  const fromUi = pick(uiStore.getState().language);
  if (fromUi) return fromUi;
  try {
    const rec: unknown = JSON.parse(readText('nalvo-ui') ?? 'null');
    const stored = isRecord(rec) ? pick(rec.language) : null;
    if (stored) return stored;
  } catch {
    /* not stored */
  }
  const nav = typeof navigator !== 'undefined' ? navigator.language ?? '' : '';
  return nav.toLowerCase().startsWith('zh') ? 'zh' : 'en';
}

function webSignInUrl(site: string): string {
  const fallback = typeof location !== 'undefined' && /^https?:$/.test(location.protocol) ? `${location.origin}/auth/login` : API_KEY_CONSOLE_URL;
  let back = nonBlank(LOGIN_CALLBACK_KEY)?.trim() ?? fallback;
  try {
    const u = new URL(back);
    const id = typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function' ? crypto.randomUUID() : String(Date.now());
    u.searchParams.set('trace_id', id);
    back = u.href;
  } catch {
    // not absolute: used as given
  }
  let origin: string;
  try {
    origin = new URL(site).origin;
  } catch {
    origin = normalizeSiteUrl('');
  }
  const u = new URL('/auth/login', origin);
  u.searchParams.set('toClient', back);
  return u.href;
}

export const authStore = makeStore<AuthState>((set, get) => {
  const signedOut = () => {
    checkGeneration++;
    recheckQueued = false;
  };
  return {
    phase: 'checking',
    user: null,
    error: null, trouble: null,
    selectedEnvKey: FIXED_ENV_KEY,
    environments: [],

    bootstrap: async () => {
      const gen = ++checkGeneration;
      const envKey = FIXED_ENV_KEY;
      set({ environments: currentList.length > 0 ? currentList : loadedList });
      writeEndpointRecords(envKey);
      write(AUTH_ENV_KEY, envKey);
      if (get().selectedEnvKey !== envKey && !recheckQueued) set({ selectedEnvKey: envKey });
      const token = await readSignInToken(envKey);
      if (gen !== checkGeneration) return;
      if (!token) {
        await clearTokens(envKey);
        if (gen !== checkGeneration) return;
        set({ phase: 'unauthenticated', user: null, error: null, trouble: null });
      } else {
        set({ phase: 'checking', error: null, trouble: null });
        try {
          const profile = await fetchProfile(token);
          if (gen !== checkGeneration) return;
          await saveCredential('save_auth_token_for_env', { envKey, token });
          if (gen !== checkGeneration) return;
          set({ phase: 'authenticated', user: profile, error: null, trouble: null });
        } catch (error) {
          if (gen !== checkGeneration) return;
          if (error instanceof AccountRequestError && error.status === 401) await clearTokens(envKey);
          if (gen !== checkGeneration) return;
          // A failure without a word of its own is taken for a service that did not answer.
          const text = errorText(error);
          set({ phase: 'unauthenticated', user: null, error: text || 'Unknown error', trouble: text ? troubleOf(error) : 'unreachable' });
        }
      }
      if (recheckQueued) {
        recheckQueued = false;
        await get().bootstrap();
      }
    },

    refreshEnvironments: async () => {
      let list: EnvironmentPreset[];
      try {
        list = await fetchEnvironmentConfig();
      } catch (error) {
        console.warn('[auth] fetch remote environments failed, keep local cache', errorText(error));
        return;
      }
      if (list.length === 0) {
        console.warn('[auth] remote environment list is empty, keep local cache');
        return;
      }
      const previous = get().environments.length > 0 ? get().environments : loadedList;
      currentList = list;
      writeCache(list);
      if (!presetsChanged(previous, list)) return;
      write(AUTH_ENV_KEY, FIXED_ENV_KEY);
      if (get().phase === 'checking') {
        recheckQueued = true;
        set({ environments: list, selectedEnvKey: FIXED_ENV_KEY });
        return;
      }
      writeEndpointRecords(FIXED_ENV_KEY);
      set({ environments: list, selectedEnvKey: FIXED_ENV_KEY });
      await get().bootstrap();
    },

    retry: () => get().bootstrap(),

    openLogin: async () => {
      set({ error: null, trouble: null });
      const cloudWebUrl = signInSite();
      // Neither the host's sign-in nor the web fallback may open a plain-http site elsewhere.
      if (!isAllowedServiceAddress(cloudWebUrl)) {
        set({ phase: 'unauthenticated', error: notHttps('sign-in site', cloudWebUrl), trouble: 'https' });
        return;
      }
      loginPending = true;
      try {
        await invokeDirect('start_login_flow', { cloudWebUrl, envKey: FIXED_ENV_KEY, locale: localeForSignIn() });
      } catch (error) {
        // No callback will come from the host for this one.
        loginPending = false;
        console.warn('[auth] start_login_flow failed, fallback to web login', error);
        // A window opened "noopener" cannot be told from none (a web view may refuse it
        // silently): the card says what failed instead of seeming to wait for a browser.
        if (!(await openAddress(webSignInUrl(cloudWebUrl))))
          set({ error: `${BROWSER_NOT_OPENED}: ${errorText(error)}`, trouble: 'browser' });
      }
    },

    logout: async (options = {}) => {
      const envKey = FIXED_ENV_KEY;
      const token = await readSignInToken(envKey);
      const googleToken = await readCredential('get_google_access_token_for_env', envKey);
      writeEndpointRecords(envKey);
      recheckQueued = false;
      set({ error: null, trouble: null });
      if (token) {
        try {
          await serverSignOut(token, googleToken);
        } catch (error) {
          set({ error: errorText(error), trouble: troubleOf(error) });
          if (!options.continueOnServerError) throw error;
        }
      }
      signedOut();
      await clearTokens(envKey);
      loginPending = false;
      set({ phase: 'unauthenticated', user: null, error: null, trouble: null });
    },

    setError: (message, trouble = null) => set({ phase: 'unauthenticated', error: message, trouble }),
  };
});

/** A 401 from the account interface signs the user out, once at a time. */
export async function forceSignOut(source: string): Promise<void> {
  if (forcedSignOutRunning) return;
  forcedSignOutRunning = true;
  try {
    console.warn('[auth] received 401, force logout', { source: 'fetch', url: withoutQuery(source) });
    await authStore.getState().logout({ continueOnServerError: true });
    checkGeneration++;
    authStore.setState({ phase: 'unauthenticated', user: null, error: 'unauthorized', trouble: null });
  } catch (error) {
    console.warn('[auth] forced sign-out failed', errorText(error));
  } finally {
    forcedSignOutRunning = false;
  }
}

/** "auth:login-callback": the host has stored the new token. */
export function handleLoginCallback(): Promise<void> {
  loginPending = false;
  authStore.setState({ phase: 'checking', error: null, trouble: null });
  return authStore.getState().bootstrap();
}

/** "auth:login-error": counts only for a sign-in that is still waiting. */
export function handleLoginError(payload: unknown): void {
  if (!loginPending) {
    console.warn('[auth] login error ignored: no sign-in is waiting');
    return;
  }
  loginPending = false;
  const message = isRecord(payload) && typeof payload.message === 'string' && payload.message !== '' ? payload.message : lookupText(uiStore.getState().language, 'auth.modal.errorFallback');
  // The host names the one failure the user can act on here: a keyring that would not save the token.
  authStore.getState().setError(message, isRecord(payload) && payload.kind === 'keyring' ? 'keyring' : null);
}

/** The gate's two host events; the remover releases both. */
export async function listenForLogin(): Promise<() => void> {
  const api = loadShellApi();
  if (!api) return () => {};
  const settled = await Promise.allSettled([
    api.listen('auth:login-callback', () => void handleLoginCallback()),
    api.listen('auth:login-error', (e) => handleLoginError(e.payload)),
  ]);
  const offs = settled.flatMap((r) => (r.status === 'fulfilled' ? [r.value] : []));
  const release = () => offs.forEach((off) => void Promise.resolve(off()).catch(() => {}));
  const failed = settled.find((r) => r.status === 'rejected');
  // Half a registration would leave a listener nobody releases.
  if (failed) {
    release();
    throw failed.reason;
  }
  return release;
}

/** For tests: a page life with no cache read yet and nothing stored. */
export function resetAuth(): void {
  loadedList = [];
  currentList = [];
  recheckQueued = false;
  forcedSignOutRunning = false;
  loginPending = false;
  checkGeneration++;
  authStore.setState({ phase: 'checking', user: null, error: null, trouble: null, selectedEnvKey: FIXED_ENV_KEY, environments: [] });
}

/** The load steps: old caches gone, the cache read, the endpoint records written, the check pending. */
export function loadAuth(): void {
  OLD_CACHE_KEYS.forEach(remove);
  loadedList = readCache();
  currentList = loadedList;
  recheckQueued = false;
  forcedSignOutRunning = false;
  loginPending = false;
  checkGeneration++;
  writeEndpointRecords(FIXED_ENV_KEY);
  authStore.setState({ phase: 'checking', user: null, error: null, trouble: null, selectedEnvKey: FIXED_ENV_KEY, environments: loadedList });
}


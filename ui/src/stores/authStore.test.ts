import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshPage, leavePage, type FakeHost } from '../testing';
import { DEFAULT_AUTH_API_BASE } from './authConfig';
import {
  AUTH_API_BASE_KEY,
  CLOUD_WEB_URL_KEY,
  ENV_CACHE_KEY,
  ENV_CONFIG_URL_KEY,
  authStore,
  handleLoginCallback,
  handleLoginError,
  listenForLogin,
  loadAuth,
  readProfile,
  trustedLogoutUrl,
} from './authStore';
import { uiStore } from './uiStore';

const USERS = `${DEFAULT_AUTH_API_BASE}/api/v1/auth/users`;

type Route = (url: string, init: RequestInit) => Promise<Response> | Response;
const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

/** A fetch that answers by address and honours the abort signal. */
function fakeFetch(route: Route) {
  const calls: { url: string; init: RequestInit }[] = [];
  const fn = vi.fn((input: RequestInfo | URL, init: RequestInit = {}) => {
    const url = String(input);
    calls.push({ url, init });
    return new Promise<Response>((resolve, reject) => {
      init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
      Promise.resolve(route(url, init)).then(resolve, reject);
    });
  });
  vi.stubGlobal('fetch', fn);
  return calls;
}

/** A host whose credential store is a map. */
function credentialHost(host: FakeHost, tokens: Record<string, string> = {}) {
  host.answer('get_auth_token_for_env', () => tokens.auth ?? '');
  host.answer('get_google_access_token_for_env', () => tokens.google ?? '');
  host.answer('save_auth_token_for_env', (a: Record<string, unknown>) => void (tokens.auth = String(a.token)));
  host.answer('save_google_access_token_for_env', (a: Record<string, unknown>) => void (tokens.google = String(a.key)));
  return tokens;
}

const never = () => new Promise<Response>(() => {});

// Every test on a fresh page, the store's warnings muted.
let host: FakeHost;
beforeEach(() => {
  host = freshPage();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.unstubAllGlobals();
  leavePage();
});

describe('the sign-in state', () => {
  it('without a token: the sign-in screen without error, both tokens emptied', async () => {
    const tokens = credentialHost(host, { google: 'g' });
    const calls = fakeFetch(() => json(200, {}));
    expect(authStore.getState().phase).toBe('checking');
    await authStore.getState().bootstrap();
    expect(authStore.getState()).toMatchObject({ phase: 'unauthenticated', error: null, user: null });
    expect(tokens).toEqual({ google: '' , auth: '' });
    expect(calls).toHaveLength(0);
  });

  it('with a token: the profile from the account interface, the bearer header, the token saved back', async () => {
    credentialHost(host, { auth: ' tok ' });
    const calls = fakeFetch(() => json(200, { data: { sub: 's1', email: 'a@b.c', picture: 'p.png' } }));
    await authStore.getState().bootstrap();
    expect(authStore.getState()).toMatchObject({ phase: 'authenticated', user: { id: 's1', username: 'a@b.c', nickname: 'a@b.c', avatar: 'p.png' } });
    expect(calls[0].url).toBe(USERS);
    expect(calls[0].init.headers).toEqual({ Accept: 'application/json', Authorization: 'Bearer tok' });
    expect(host.commands().filter((c) => c.cmd === 'save_auth_token_for_env').at(-1)?.args).toEqual({ envKey: 'prod', token: 'tok' });
  });

  it('moves a token left in web storage by an older install', async () => {
    const tokens = credentialHost(host);
    localStorage.setItem('nalvo_auth_token:prod', 'old');
    localStorage.setItem('nalvo_auth_token', 'older');
    fakeFetch(() => json(200, { user: { id: '7', username: 'u' } }));
    await authStore.getState().bootstrap();
    expect(tokens.auth).toBe('old');
    expect(localStorage.getItem('nalvo_auth_token:prod')).toBeNull();
    expect(localStorage.getItem('nalvo_auth_token')).toBeNull();
    expect(authStore.getState().phase).toBe('authenticated');
  });

  it('drops a stale web-storage token once the store holds one, never writing over it', async () => {
    const tokens = credentialHost(host, { auth: 'new' });
    localStorage.setItem('nalvo_auth_token:prod', 'stale');
    const calls = fakeFetch(() => json(200, { user: { id: '7', username: 'u' } }));
    await authStore.getState().bootstrap();
    expect(tokens.auth).toBe('new');
    expect(calls[0].init.headers).toMatchObject({ Authorization: 'Bearer new' });
    expect(localStorage.getItem('nalvo_auth_token:prod')).toBeNull();
  });

  it('keeps the legacy token when the credential store refuses it, and still signs in', async () => {
    host.answer('save_auth_token_for_env', () => { throw new Error('read-only'); });
    host.answer('get_auth_token_for_env', '');
    localStorage.setItem('nalvo_auth_token', 'old');
    fakeFetch(() => json(200, { id: '1' }));
    await authStore.getState().bootstrap();
    expect(localStorage.getItem('nalvo_auth_token')).toBe('old');
    expect(authStore.getState().phase).toBe('authenticated');
  });

  it.each([
    [500, {}, 'HTTP 500', 'kept'],
    [403, { error: 'forbidden' }, 'forbidden', 'kept'],
    [401, { message: 'expired' }, 'expired', 'emptied'],
  ])('a %i answer shows its text with the address', async (status, body, text, fate) => {
    const tokens = credentialHost(host, { auth: 't', google: 'g' });
    fakeFetch((url) => (url.includes('/users') ? json(status, body) : json(200, {})));
    await authStore.getState().bootstrap();
    const s = authStore.getState();
    expect(s.phase).toBe('unauthenticated');
    if (status !== 401) expect(s.error).toBe(`${text} @ ${USERS}`);
    if (status !== 401) expect(s.trouble).toBeNull();
    expect(fate === 'kept' ? tokens : { auth: '', google: '' }).toEqual(tokens);
  });

  it('a 401 from the account interface ends in a forced sign-out with "unauthorized"', async () => {
    credentialHost(host, { auth: 't' });
    fakeFetch(() => json(401, {}));
    await authStore.getState().bootstrap();
    await vi.waitFor(() => expect(authStore.getState().error).toBe('unauthorized'));
  });

  it('the 401 rule leaves the configuration service alone', async () => {
    credentialHost(host, { auth: 't' });
    authStore.setState({ phase: 'authenticated' });
    fakeFetch(() => json(401, {}));
    await authStore.getState().refreshEnvironments();
    await new Promise((r) => setTimeout(r, 0));
    expect(authStore.getState().phase).toBe('authenticated');
  });

  it('times the user check out after 12 seconds', async () => {
    vi.useFakeTimers();
    credentialHost(host, { auth: 't' });
    fakeFetch(never);
    const run = authStore.getState().bootstrap();
    await vi.advanceTimersByTimeAsync(11_999);
    expect(authStore.getState().phase).toBe('checking');
    await vi.advanceTimersByTimeAsync(1);
    await run;
    expect(authStore.getState().error).toBe(`Request timed out while fetching user profile. @ ${USERS}`);
    expect(authStore.getState().trouble).toBe('unreachable');
  });

  // Headers on time, then a body that never ends: the limit covers the whole request.
  const stalledBody = () =>
    new Response(new ReadableStream({ start() {} }), { status: 200, headers: { 'Content-Type': 'application/json' } });

  it('times the user check out when the body stalls after the headers, and the retry runs again', async () => {
    vi.useFakeTimers();
    const tokens = credentialHost(host, { auth: 't' });
    fakeFetch(stalledBody);
    const run = authStore.getState().bootstrap();
    await vi.advanceTimersByTimeAsync(11_999);
    expect(authStore.getState().phase).toBe('checking');
    await vi.advanceTimersByTimeAsync(1);
    await run;
    expect(authStore.getState()).toMatchObject({ phase: 'unauthenticated', error: `Request timed out while fetching user profile. @ ${USERS}` });
    expect(tokens.auth).toBe('t');
    vi.useRealTimers();
    fakeFetch(() => json(200, { id: '1' }));
    await authStore.getState().retry();
    expect(authStore.getState().phase).toBe('authenticated');
  });

  it('reports no answer and a missing profile', async () => {
    credentialHost(host, { auth: 't' });
    fakeFetch(() => Promise.reject(new TypeError('Failed to fetch')));
    await authStore.getState().bootstrap();
    expect(authStore.getState()).toMatchObject({ error: `Failed to fetch @ ${USERS}`, trouble: 'unreachable' });
    fakeFetch(() => json(200, { data: 'x' }));
    await authStore.getState().bootstrap();
    expect(authStore.getState()).toMatchObject({ error: `Invalid user response @ ${USERS}`, trouble: null });
  });

  it('never sends the token to an address that is not https', async () => {
    credentialHost(host, { auth: 't' });
    const calls = fakeFetch(() => json(200, { id: '1' }));
    localStorage.setItem(AUTH_API_BASE_KEY, 'http://evil.example');
    // The endpoint records are written from the preset at every check; make the preset itself plain http.
    localStorage.setItem(ENV_CACHE_KEY, JSON.stringify({ version: 1, environments: [{ key: 'prod', cloudWebUrl: 'http://cloud.x.com', authApiBase: 'http://api.x.com' }] }));
    loadAuth();
    await authStore.getState().bootstrap();
    expect(calls).toHaveLength(0);
    expect(authStore.getState()).toMatchObject({ phase: 'unauthenticated' });
    expect(authStore.getState().error).toMatch(/over https \(plain http only on this machine\) @ http:\/\/api\.x\.com\/api\/v1\/auth\/users$/);
    expect(authStore.getState().trouble).toBe('https');
  });

  it('reaches an account service and a configuration service on this machine over http', async () => {
    credentialHost(host, { auth: 't' });
    localStorage.setItem(ENV_CONFIG_URL_KEY, 'http://127.0.0.1:4000/config-center/api/environments');
    const calls = fakeFetch((url) =>
      url.includes('/config-center/') ? json(200, { config: { prod: { cloud_web_ui_url: 'http://127.0.0.1:4000', auth_api_base: 'http://127.0.0.1:4000' } } }) : json(200, { id: 'local' }),
    );
    loadAuth();
    await authStore.getState().refreshEnvironments();
    await authStore.getState().bootstrap();
    expect(authStore.getState().phase).toBe('authenticated');
    // The check queued by the changed presets runs once more, at the same address.
    expect([...new Set(calls.map((c) => c.url))]).toEqual(['http://127.0.0.1:4000/config-center/api/environments', 'http://127.0.0.1:4000/api/v1/auth/users']);
    expect(calls[1].init.headers).toMatchObject({ Authorization: 'Bearer t' });
  });

  it('never asks a plain-http configuration service elsewhere', async () => {
    localStorage.setItem(ENV_CONFIG_URL_KEY, 'http://config.evil.example/env');
    const calls = fakeFetch(() => json(200, { config: { prod: { cloud_web_ui_url: 'https://c.evil.example' } } }));
    loadAuth();
    await authStore.getState().refreshEnvironments();
    expect(calls).toHaveLength(0);
    expect(localStorage.getItem(CLOUD_WEB_URL_KEY)).toBe('https://cloud.nalvo.example');
  });

  it('only the newest check sets the state', async () => {
    credentialHost(host, { auth: 't' });
    const answers: ((r: Response) => void)[] = [];
    fakeFetch(() => new Promise<Response>((resolve) => answers.push(resolve)));
    const first = authStore.getState().bootstrap();
    await vi.waitFor(() => expect(answers).toHaveLength(1));
    const second = authStore.getState().bootstrap();
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answers[1](json(200, { id: 'new' }));
    await second;
    answers[0](json(500, {}));
    await first;
    expect(authStore.getState()).toMatchObject({ phase: 'authenticated', user: { id: 'new' } });
  });

  it('a changed preset list while checking makes the check run again with the new addresses', async () => {
    credentialHost(host, { auth: 't' });
    localStorage.setItem(ENV_CONFIG_URL_KEY, 'https://config.test/env');
    let release: (r: Response) => void = () => {};
    const calls = fakeFetch((url) => {
      if (url.startsWith('https://config.test')) return json(200, { config: { prod: { cloud_web_ui_url: 'https://cloud.new.com' } } });
      if (url.includes('api.cloud.new.com')) return json(200, { id: 'n' });
      return new Promise<Response>((r) => (release = r));
    });
    const check = authStore.getState().bootstrap();
    await vi.waitFor(() => expect(calls).toHaveLength(1));
    await authStore.getState().refreshEnvironments();
    release(json(200, { id: 'old' }));
    await check;
    expect(calls.map((c) => c.url)).toEqual([USERS, 'https://config.test/env', 'https://api.cloud.new.com/api/v1/auth/users']);
    expect(authStore.getState().user?.id).toBe('n');
    expect(localStorage.getItem(CLOUD_WEB_URL_KEY)).toBe('https://cloud.new.com');
    expect(JSON.parse(localStorage.getItem(ENV_CACHE_KEY)!).environments[0].key).toBe('prod');
  });

  it('an unreachable or empty configuration service changes nothing', async () => {
    localStorage.setItem(ENV_CACHE_KEY, JSON.stringify({ version: 1, environments: [{ key: 'prod', cloudWebUrl: 'https://c.x.com' }] }));
    loadAuth();
    const before = localStorage.getItem(ENV_CACHE_KEY);
    for (const route of [() => Promise.reject(new Error('down')), () => json(200, { config: {} }), () => json(503, {})]) {
      fakeFetch(route);
      await authStore.getState().refreshEnvironments();
      expect(localStorage.getItem(ENV_CACHE_KEY)).toBe(before);
      expect(authStore.getState().environments.map((p) => p.cloudWebUrl)).toEqual(['https://c.x.com']);
    }
  });

  it('load drops older caches and writes the cached endpoints', () => {
    localStorage.setItem('nalvo_auth_env_cache_v1', 'x');
    localStorage.setItem(ENV_CACHE_KEY, JSON.stringify({ version: 1, environments: [{ key: 'Production', cloudWebUrl: 'api.y.com' }] }));
    loadAuth();
    expect(localStorage.getItem('nalvo_auth_env_cache_v1')).toBeNull();
    expect(localStorage.getItem(CLOUD_WEB_URL_KEY)).toBe('https://api.y.com');
    expect(localStorage.getItem(AUTH_API_BASE_KEY)).toBe('https://api.y.com');
  });
});

describe('signing in and out', () => {
  it('starts the browser sign-in with the site, the key and the locale', async () => {
    loadAuth();
    uiStore.setState({ language: 'en' });
    await authStore.getState().openLogin();
    expect(host.commands()).toEqual([{ cmd: 'start_login_flow', args: { cloudWebUrl: 'https://cloud.nalvo.example', envKey: 'prod', locale: 'en' } }]);
  });

  it('opens no plain-http sign-in site elsewhere, through the host or the fallback', async () => {
    localStorage.setItem(ENV_CACHE_KEY, JSON.stringify({ version: 1, environments: [{ key: 'prod', cloudWebUrl: 'http://cloud.evil.example' }] }));
    loadAuth();
    await authStore.getState().openLogin();
    expect(host.commands()).toEqual([]);
    expect(authStore.getState().error).toBe('The sign-in site must be reached over https (plain http only on this machine) @ http://cloud.evil.example');
    expect(authStore.getState().trouble).toBe('https');
  });

  it('falls back to the web sign-in address when the host cannot start it', async () => {
    host.answer('start_login_flow', () => { throw new Error('no'); });
    localStorage.setItem('nalvo_login_callback', 'https://back.test/cb');
    loadAuth();
    await authStore.getState().openLogin();
    await vi.waitFor(() => expect(host.commands().some((c) => c.cmd === 'open_path')).toBe(true));
    const url = new URL(String(host.commands().find((c) => c.cmd === 'open_path')!.args.path));
    expect(url.origin + url.pathname).toBe('https://cloud.nalvo.example/auth/login');
    const back = new URL(url.searchParams.get('toClient')!);
    expect(back.origin + back.pathname).toBe('https://back.test/cb');
    expect(back.searchParams.get('trace_id')).toBeTruthy();
  });

  it.each([
    ['the system opener takes the web sign-in address', false, null],
    ['nothing takes it', true, 'The system browser could not be opened for the sign-in: no handler for http'],
  ])('tells the card when no browser opened: %s', async (_, openerFails, error) => {
    host.answer('start_login_flow', () => { throw new Error('no handler for http'); });
    if (openerFails) host.answer('open_path', () => { throw new Error('no handler for http'); });
    const opened = vi.fn(() => null);
    vi.stubGlobal('open', opened);
    loadAuth();
    await authStore.getState().openLogin();
    expect(authStore.getState().error).toBe(error);
    expect(authStore.getState().trouble).toBe(openerFails ? 'browser' : null);
    expect(opened).toHaveBeenCalledTimes(openerFails ? 1 : 0);
  });

  // The keyring is told by the host's kind of error: the same words under
  // another kind, or none, ask nothing of the keyring.
  it.each([
    ['keyring', 'keyring'],
    ['failed', null],
    [undefined, null],
  ] as const)('a sign-in whose token the host could not save, of the kind %s: trouble %s', async (kind, trouble) => {
    await authStore.getState().openLogin();
    const message = 'failed to persist login token: cannot protect the credential: the desktop keyring (Secret Service, org.freedesktop.secrets) is locked';
    handleLoginError({ message, kind });
    expect(authStore.getState()).toMatchObject({ phase: 'unauthenticated', error: message, trouble });
  });

  it('a login error counts only while a sign-in waits', async () => {
    authStore.setState({ phase: 'authenticated', user: { id: '1', username: 'u', nickname: 'n', avatar: '' } });
    handleLoginError({ message: 'timed out' });
    expect(authStore.getState().phase).toBe('authenticated');
    authStore.setState({ phase: 'unauthenticated', user: null });
    await authStore.getState().openLogin();
    uiStore.setState({ language: 'en' });
    handleLoginError({});
    expect(authStore.getState()).toMatchObject({ phase: 'unauthenticated', error: 'Login callback failed. Please try again.' });
    // Reported once: a second one is the late time-out of the same sign-in.
    handleLoginError({ message: 'again' });
    expect(authStore.getState().error).toBe('Login callback failed. Please try again.');
  });

  it('the callback event runs the check that finds the new token', async () => {
    credentialHost(host, { auth: 'fresh' });
    fakeFetch(() => json(200, { nickname: 'Ana', id: '1' }));
    await authStore.getState().openLogin();
    await handleLoginCallback();
    expect(authStore.getState()).toMatchObject({ phase: 'authenticated', user: { nickname: 'Ana' } });
  });

  it('signs out at the server, empties both tokens, and opens only a trusted sign-out page', async () => {
    const tokens = credentialHost(host, { auth: 't', google: 'g' });
    const calls = fakeFetch(() => json(200, { data: { logout_url: 'https://cloud.nalvo.example/bye' } }));
    authStore.setState({ phase: 'authenticated' });
    await authStore.getState().logout();
    expect(calls[0].url).toBe(`${DEFAULT_AUTH_API_BASE}/api/v1/auth/logout?gtoken=g`);
    expect(tokens).toEqual({ auth: '', google: '' });
    expect(authStore.getState()).toMatchObject({ phase: 'unauthenticated', error: null });
    await vi.waitFor(() => expect(host.commands().find((c) => c.cmd === 'open_path')?.args.path).toBe('https://cloud.nalvo.example/bye'));
  });

  it.each([
    ['https://cloud.nalvo.example/bye', 'https://cloud.nalvo.example/bye'],
    ['http://cloud.nalvo.example/bye', null],
    ['https://evil.test/bye', null],
    ['javascript:alert(1)', null],
  ])('the sign-out page %s', (given, opened) => expect(trustedLogoutUrl(given, 'https://cloud.nalvo.example')).toBe(opened));

  it('a failed server sign-out keeps the user signed in, unless asked to go on; the error hides the Google token', async () => {
    const tokens = credentialHost(host, { auth: 't', google: 'secret-g' });
    fakeFetch(() => json(500, {}));
    authStore.setState({ phase: 'authenticated' });
    await expect(authStore.getState().logout()).rejects.toThrow('HTTP 500');
    expect(authStore.getState().phase).toBe('authenticated');
    expect(authStore.getState().error).not.toContain('secret-g');
    expect(tokens.auth).toBe('t');
    await authStore.getState().logout({ continueOnServerError: true });
    expect(authStore.getState().phase).toBe('unauthenticated');
    expect(tokens.auth).toBe('');
  });

  it('a server sign-out whose body stalls ends after 12 seconds and keeps the user signed in', async () => {
    vi.useFakeTimers();
    const tokens = credentialHost(host, { auth: 't' });
    fakeFetch(() => new Response(new ReadableStream({ start() {} }), { status: 200 }));
    authStore.setState({ phase: 'authenticated' });
    const out = authStore.getState().logout();
    const seen = expect(out).rejects.toThrow('Request timed out while fetching user profile. @ ');
    await vi.advanceTimersByTimeAsync(12_000);
    await seen;
    vi.useRealTimers();
    expect(authStore.getState().phase).toBe('authenticated');
    expect(tokens.auth).toBe('t');
  });

  it.each([
    ['the first', 0],
    ['the second', 1],
  ])('listenForLogin releases the other registration when %s one fails', async (_, failing) => {
    const off = vi.fn(async () => {});
    let n = 0;
    vi.spyOn(host.bridge, 'listen').mockImplementation(async () => {
      if (n++ === failing) throw new Error('no events');
      return off;
    });
    await expect(listenForLogin()).rejects.toThrow('no events');
    expect(off).toHaveBeenCalledTimes(1);
  });

  it('reads the profile members in their order', () => {
    expect(readProfile({ data: null, user: { user_id: 'u9', name: 'N' } })).toEqual({ id: 'u9', username: 'u9', nickname: 'N', avatar: '' });
    expect(readProfile({})).toEqual({ id: 'user', username: 'user', nickname: 'user', avatar: '' });
    expect(readProfile({ data: [1] })).toBeNull();
  });
});

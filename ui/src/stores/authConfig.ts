// Addresses of the account services and the environment presets: pure rules,
// no storage and no requests.
import { isRecord } from '../common/values';
// Set at build time, in one place shared with the host.
import services from '../../../manifest/services.json';

export const DEFAULT_CLOUD_WEB_URL = services.cloudWebUrl;
/** What `deriveAccountBase` gives for the default site; the two go together. */
export const DEFAULT_AUTH_API_BASE = services.authApiBase;
export const DEFAULT_API_BASE = services.modelApiBase;
export const API_KEY_CONSOLE_URL = services.apiKeyConsoleUrl;
export const ENV_CONFIG_URL = services.envConfigUrl;
export const FIXED_ENV_KEY = 'prod';

/**
 * Whether a service address may be used: https to any host, plain http only to
 * this machine (127.0.0.0/8, [::1], "localhost"). The URL parser has already
 * folded other spellings of a loopback address into these forms.
 */
export function isAllowedServiceAddress(text: string): boolean {
  let u: URL;
  try {
    u = new URL(text);
  } catch {
    return false;
  }
  if (u.hostname === '') return false;
  if (u.protocol === 'https:') return true;
  if (u.protocol !== 'http:') return false;
  return u.hostname === 'localhost' || u.hostname === '[::1]' || /^127\.\d+\.\d+\.\d+$/.test(u.hostname);
}

export interface EnvironmentPreset {
  key: string;
  labelKey: string;
  label: string;
  baseUrl: string;
  cloudWebUrl: string;
  authApiBase: string;
}

/** A preset as read, before its addresses are normalised. */
export interface RawPreset {
  key?: string;
  labelKey?: string;
  label?: string;
  baseUrl?: string;
  cloudWebUrl?: string;
  authApiBase?: string;
}

const stripSlashes = (s: string) => s.replace(/\/+$/, '');

function canonical(text: string): string | null {
  try {
    return stripSlashes(new URL(text).href);
  } catch {
    return null;
  }
}

function withScheme(text: string): string {
  return /^https?:\/\//i.test(text) ? text : `https://${text}`;
}

export function normalizeSiteUrl(text: string | null | undefined): string {
  const t = (text ?? '').trim();
  if (!t) return DEFAULT_CLOUD_WEB_URL;
  return canonical(withScheme(t)) ?? DEFAULT_CLOUD_WEB_URL;
}

export function normalizeAccountBase(text: string | null | undefined): string {
  const t = (text ?? '').trim();
  if (!t) return DEFAULT_AUTH_API_BASE;
  return canonical(withScheme(t)) ?? DEFAULT_AUTH_API_BASE;
}

export function normalizeApiBase(text: string | null | undefined): string {
  const t = (text ?? '').trim();
  if (!t) return DEFAULT_API_BASE;
  return canonical(t) ?? DEFAULT_API_BASE;
}

/** The account interface that belongs to a sign-in site: its host with "api." in front. */
export function deriveAccountBase(site: string | null | undefined): string {
  try {
    const u = new URL(normalizeSiteUrl(site));
    const host = u.hostname.startsWith('api.') ? u.hostname : `api.${u.hostname}`;
    return `${u.protocol}//${host}`;
  } catch {
    return DEFAULT_AUTH_API_BASE;
  }
}

export function normalizeEnvKey(text: string | null | undefined): string {
  const k = (text ?? '').trim().toLowerCase();
  if (k === '' || k === 'production') return 'prod';
  return k;
}

const given = (v: string | undefined) => (v !== undefined && v.trim() !== '' ? v.trim() : undefined);

export function normalizePreset(raw: RawPreset): EnvironmentPreset {
  const key = normalizeEnvKey(raw.key);
  const cloudWebUrl = normalizeSiteUrl(raw.cloudWebUrl);
  const account = given(raw.authApiBase);
  return {
    key,
    labelKey: given(raw.labelKey) ?? `auth.env.${key}`,
    label: given(raw.label) ?? key,
    baseUrl: normalizeApiBase(raw.baseUrl),
    cloudWebUrl,
    authApiBase: account ? normalizeAccountBase(account) : deriveAccountBase(cloudWebUrl),
  };
}

/** One preset per key: a later entry replaces the values of an earlier one, which keeps its place. */
export function dedupePresets(list: EnvironmentPreset[]): EnvironmentPreset[] {
  const out: EnvironmentPreset[] = [];
  const at = new Map<string, number>();
  for (const p of list) {
    const i = at.get(p.key);
    if (i === undefined) {
      at.set(p.key, out.length);
      out.push(p);
    } else out[i] = p;
  }
  return out;
}

export function normalizePresets(raw: unknown[]): EnvironmentPreset[] {
  return dedupePresets(raw.filter(isRecord).map((r) => normalizePreset(r as RawPreset)));
}

/** The presets differ in count or, sorted by key, in any address or label. */
export function presetsChanged(a: EnvironmentPreset[], b: EnvironmentPreset[]): boolean {
  if (a.length !== b.length) return true;
  const sort = (l: EnvironmentPreset[]) => [...l].sort((x, y) => (x.key < y.key ? -1 : x.key > y.key ? 1 : 0));
  const x = sort(a);
  const y = sort(b);
  const fields: (keyof EnvironmentPreset)[] = ['key', 'baseUrl', 'cloudWebUrl', 'authApiBase', 'labelKey', 'label'];
  return x.some((p, i) => fields.some((f) => p[f] !== y[i][f]));
}

// ---- The configuration document ----

function text(o: unknown, names: string[]): string | undefined {
  if (!isRecord(o)) return undefined;
  for (const n of names) {
    const v = o[n];
    if (typeof v === 'string' && v.trim() !== '') return v.trim();
  }
  return undefined;
}

const PLACEHOLDER = /\{\{\s*\.([A-Za-z0-9_]+)\s*\}\}/g;

export function fillTemplate(template: string, vars: Record<string, string>): string {
  return template.replace(PLACEHOLDER, (_, name: string) => vars[name] ?? '');
}

const API_NAMES = ['base_api_bridge_url', 'baseApiBridgeURL'];
const SITE_NAMES = ['cloud_web_ui_url', 'cloudWebUIURL'];
const ACCOUNT_NAMES = ['auth_api_base', 'authApiBase'];

function fromTemplate(template: unknown, names: string[], vars: Record<string, string>): string | undefined {
  const t = text(template, names);
  if (t === undefined) return undefined;
  const filled = fillTemplate(t, vars).trim();
  return filled || undefined;
}

/** The presets a configuration document names, normalised and one per key. */
export function parseEnvironmentConfig(doc: unknown): EnvironmentPreset[] {
  if (!isRecord(doc)) return [];
  const data = doc.data;
  const root = isRecord(data) && ('environments' in data || 'config' in data) ? data : doc;
  const raw: RawPreset[] = [];
  if (isRecord(root.config)) {
    for (const [key, entry] of Object.entries(root.config)) {
      if (!isRecord(entry)) continue;
      const api = text(entry, ['base_api_bridge_url', 'baseApiBridgeURL', 'server_proxy_target', 'ServerProxyTarget']);
      const site = text(entry, ['cloud_web_ui_url', 'cloudWebUIURL', 'web_home_page', 'WebHomePage']);
      if (!api && !site) continue;
      raw.push({ key, baseUrl: api, cloudWebUrl: site, authApiBase: text(entry, ACCOUNT_NAMES) ?? api });
    }
  } else if (isRecord(root.environments)) {
    const services = root.servicesTemplate;
    const template = isRecord(services) && isRecord(services.backend) ? services.backend : undefined;
    for (const [key, entry] of Object.entries(root.environments)) {
      if (!isRecord(entry)) continue;
      const vars: Record<string, string> = {};
      if (isRecord(entry.env)) {
        for (const [n, v] of Object.entries(entry.env)) if (typeof v === 'string' && v.trim() !== '') vars[n] = v.trim();
      }
      const scheme = vars.protocol ?? 'https';
      const apiHost = vars.api_host ?? vars.apiHost;
      const webHost = vars.web_host ?? vars.webHost;
      const ov = isRecord(entry.overrides) && isRecord(entry.overrides.backend) ? entry.overrides.backend : undefined;
      const api = text(ov, API_NAMES) ?? fromTemplate(template, API_NAMES, vars) ?? (apiHost ? `${scheme}://${apiHost}` : undefined);
      const site = text(ov, SITE_NAMES) ?? fromTemplate(template, SITE_NAMES, vars) ?? (webHost ? `${scheme}://${webHost}` : undefined);
      if (!api && !site) continue;
      const account = text(ov, ACCOUNT_NAMES) ?? fromTemplate(template, ACCOUNT_NAMES, vars) ?? api;
      raw.push({ key, baseUrl: api, cloudWebUrl: site, authApiBase: account });
    }
  }
  return dedupePresets(raw.map(normalizePreset));
}

/** The account interface's origin with a fixed path; joined as text when the base has no origin. */
export function accountRequestUrl(base: string, path: string): string {
  try {
    const origin = new URL(base).origin;
    if (origin && origin !== 'null') return origin + path;
  } catch {
    // joined below
  }
  return stripSlashes(base) + path;
}

/** An address as it may appear in an error text: without query or fragment. */
export function withoutQuery(url: string): string {
  return url.replace(/[?#].*$/s, '');
}

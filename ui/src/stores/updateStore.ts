// Whether a newer release exists, and the dialog that offers it. Only the list
// of versions the user chose to ignore outlives the page.
import { invokeDirect } from '../host';
import { readText, storage } from '../common/storage';
import { errorText, isRecord } from '../common/values';
import { fillPlaceholders, lookupText } from '../i18n';
import { makeStore } from './makeStore';
import { uiStore } from './uiStore';

export const UPDATE_STORAGE_KEY = 'nalvo-update-ui';
export const UNKNOWN_VERSION = '0.0.0';

export interface ReleaseInfo {
  version: string;
  notes: string;
  artifactPath?: string;
}

export interface UpdateState {
  checkedThisRun: boolean;
  checking: boolean;
  upgrading: boolean;
  hasUpdate: boolean;
  dialogOpen: boolean;
  currentVersion: string;
  latestRelease: ReleaseInfo | null;
  ignoredVersions: string[];

  runStartupCheck(): Promise<void>;
  checkNow(): Promise<void>;
  openDialog(): void;
  cancelDialog(): void;
  ignoreThisVersion(): void;
  startUpgrade(): Promise<void>;
}

// ---- Versions ----

function leadingInt(part: string | undefined): number {
  const m = /^\s*[+-]?\d+/.exec(part ?? '');
  return m ? parseInt(m[0], 10) : 0;
}

function splitVersion(text: string): { core: number[]; pre: string[] } {
  let v = text.trim();
  if (v.startsWith('v') || v.startsWith('V')) v = v.slice(1);
  const plus = v.indexOf('+');
  if (plus >= 0) v = v.slice(0, plus);
  const dash = v.indexOf('-');
  const core = dash >= 0 ? v.slice(0, dash) : v;
  const pre = dash >= 0 ? v.slice(dash + 1) : '';
  const parts = core.split('.');
  return {
    core: [leadingInt(parts[0]), leadingInt(parts[1]), leadingInt(parts[2])],
    pre: pre
      .split('.')
      .map((s) => s.trim())
      .filter((s) => s !== ''),
  };
}

const NUMERIC = /^[0-9]+$/;

function compareIdentifiers(a: string, b: string): number {
  const an = NUMERIC.test(a);
  const bn = NUMERIC.test(b);
  if (an && bn) {
    // Compared as numbers of any length without losing digits.
    const x = a.replace(/^0+(?=.)/, '');
    const y = b.replace(/^0+(?=.)/, '');
    if (x.length !== y.length) return x.length - y.length;
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (an) return -1;
  if (bn) return 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

/** Negative, zero or positive as `a` is older than, as old as or newer than `b`. */
export function compareVersions(a: string, b: string): number {
  const x = splitVersion(a);
  const y = splitVersion(b);
  for (let i = 0; i < 3; i++) if (x.core[i] !== y.core[i]) return x.core[i] - y.core[i];
  if (x.pre.length === 0 && y.pre.length === 0) return 0;
  if (x.pre.length === 0) return 1;
  if (y.pre.length === 0) return -1;
  for (let i = 0; ; i++) {
    if (i >= x.pre.length && i >= y.pre.length) return 0;
    if (i >= x.pre.length) return -1;
    if (i >= y.pre.length) return 1;
    const c = compareIdentifiers(x.pre[i], y.pre[i]);
    if (c !== 0) return c;
  }
}

// ---- The host's answers ----

function firstText(o: Record<string, unknown>, names: string[]): string | undefined {
  for (const n of names) {
    const v = o[n];
    if (typeof v === 'string' && v.trim() !== '') return v.trim();
  }
  return undefined;
}

/** The release named by a check's answer, or null when it names no version. */
export function readRelease(answer: unknown): ReleaseInfo | null {
  if (!isRecord(answer)) return null;
  const version = firstText(answer, ['version', 'releaseVersion', 'release_version', 'Version', 'latestVersion']);
  if (!version) return null;
  const release: ReleaseInfo = {
    version,
    notes: firstText(answer, ['notes', 'content', 'releaseNotes', 'description']) ?? '',
  };
  const artifactPath = firstText(answer, ['artifactPath', 'artifact_path', 'relativePath', 'relative_path']);
  if (artifactPath) release.artifactPath = artifactPath;
  return release;
}

async function fetchRelease(): Promise<ReleaseInfo | null> {
  try {
    const answer = await invokeDirect('check_for_update');
    console.log('[update-ui] check_for_update payload:', answer);
    const release = readRelease(answer);
    if (!release) console.warn('[update-ui] check_for_update returned payload without usable version:', answer);
    return release;
  } catch (error) {
    console.error('[update-ui] check_for_update failed:', error);
    return null;
  }
}

/** The program's version; "0.0.0" when the shell cannot tell. */
export async function readAppVersion(): Promise<string> {
  try {
    const v = await invokeDirect('plugin:app|version');
    return typeof v === 'string' && v.trim() !== '' ? v.trim() : UNKNOWN_VERSION;
  } catch {
    return UNKNOWN_VERSION;
  }
}

export function readIgnoredVersions(): string[] {
  const text = readText(UPDATE_STORAGE_KEY);
  if (text === null) return [];
  try {
    const doc: unknown = JSON.parse(text);
    const list = isRecord(doc) ? doc.ignoredVersions : undefined;
    return Array.isArray(list) ? list.filter((v): v is string => typeof v === 'string') : [];
  } catch {
    return [];
  }
}

function writeIgnoredVersions(list: string[]) {
  try {
    storage()?.setItem(UPDATE_STORAGE_KEY, JSON.stringify({ ignoredVersions: list }));
  } catch {
    // The version stays ignored for this page's life.
  }
}

/** The alert after a failed upgrade, in the interface's language. */
export function upgradeFailureText(error: unknown): string {
  const language = uiStore.getState().language;
  let detail = '';
  if (typeof error === 'string') detail = error;
  else if (error instanceof Error) detail = error.message;
  else if (isRecord(error) && typeof error.message === 'string') detail = error.message;
  else if (error !== undefined && error !== null) {
    try {
      detail = JSON.stringify(error) ?? '';
    } catch {
      detail = errorText(error);
    }
  }
  detail = detail.trim();
  if (!detail) return lookupText(language, 'update.upgradeFailed.fallback');
  return fillPlaceholders(lookupText(language, 'update.upgradeFailed'), { message: detail });
}

export const UPDATE_DEFAULTS = {
  checkedThisRun: false,
  checking: false,
  upgrading: false,
  hasUpdate: false,
  dialogOpen: false,
  currentVersion: UNKNOWN_VERSION,
  latestRelease: null,
};

export const updateStore = makeStore<UpdateState>((set, get) => {
  const check = async () => {
    const currentVersion = await readAppVersion();
    const release = await fetchRelease();
    const newer = !!release && compareVersions(release.version, currentVersion) > 0;
    return { currentVersion, release: newer ? release : null };
  };
  return {
    ...UPDATE_DEFAULTS,
    ignoredVersions: readIgnoredVersions(),

    runStartupCheck: async () => {
      if (get().checkedThisRun) return;
      set({ checkedThisRun: true, checking: true });
      const { currentVersion, release } = await check();
      set({
        checking: false,
        currentVersion,
        latestRelease: release,
        hasUpdate: !!release,
        dialogOpen: !!release && !get().ignoredVersions.includes(release.version),
      });
    },

    checkNow: async () => {
      if (get().checking) return;
      set({ checkedThisRun: true, checking: true });
      const { currentVersion, release } = await check();
      set({ checking: false, currentVersion, latestRelease: release, hasUpdate: !!release });
    },

    openDialog: () => {
      const s = get();
      if (s.hasUpdate && s.latestRelease) set({ dialogOpen: true });
    },

    cancelDialog: () => set({ dialogOpen: false }),

    ignoreThisVersion: () => {
      const { latestRelease, ignoredVersions } = get();
      if (!latestRelease || ignoredVersions.includes(latestRelease.version)) {
        set({ dialogOpen: false });
        return;
      }
      const list = [...ignoredVersions, latestRelease.version];
      writeIgnoredVersions(list);
      set({ ignoredVersions: list, dialogOpen: false });
    },

    startUpgrade: async () => {
      const { latestRelease, upgrading } = get();
      if (!latestRelease || upgrading) return;
      set({ upgrading: true });
      let failed = false;
      try {
        await invokeDirect('install_update_and_restart', { artifactPath: latestRelease.artifactPath ?? null });
        console.log('[update-ui] Real upgrade requested', latestRelease.version);
      } catch (error) {
        failed = true;
        console.error('[update-ui] Upgrade failed:', error);
        try {
          window.alert(upgradeFailureText(error));
        } catch {
          // No alert in this window; the dialog stays open either way.
        }
      }
      set({ upgrading: false, dialogOpen: failed });
    },
  };
});

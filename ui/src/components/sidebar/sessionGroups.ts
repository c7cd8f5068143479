// How the sidebar orders sessions into groups, and the age of a row.
import type { Lookup } from '../../i18n';
import type { Mode, Session } from '../../stores/types';
import { normalizeWorkDir } from '../../flows/workspace';

export interface SessionGroup {
  /** A normalised folder, or null for "General". */
  workDir: string | null;
  sessions: Session[];
}

const isFolderMode = (mode: Mode) => mode === 'cowork' || mode === 'code';

/** Pinned first, then latest update first; equal rows keep the stored order. */
export function sortSessions(list: Session[]): Session[] {
  return list
    .map((s, i) => ({ s, i }))
    .sort((a, b) => Number(b.s.pinned) - Number(a.s.pinned) || b.s.updatedAt - a.s.updatedAt || a.i - b.i)
    .map(({ s }) => s);
}

export function groupSessions(sessions: Session[], mode: Mode, knownFolders: string[]): SessionGroup[] {
  if (!isFolderMode(mode)) return sessions.length === 0 ? [] : [{ workDir: null, sessions: sortSessions(sessions) }];
  const groups = new Map<string | null, Session[]>();
  for (const dir of knownFolders) groups.set(dir, []);
  for (const s of sessions) {
    const dir = normalizeWorkDir(s.workDir);
    const list = groups.get(dir);
    if (list) list.push(s);
    else groups.set(dir, [s]);
  }
  const position = (dir: string | null) => {
    const i = dir === null ? -1 : knownFolders.indexOf(dir);
    return i < 0 ? Number.MAX_SAFE_INTEGER : i;
  };
  const out = [...groups.entries()].map(([workDir, list]) => ({ workDir, sessions: sortSessions(list) }));
  const newest = (g: SessionGroup) => (g.sessions.length > 0 ? g.sessions[0].updatedAt : -1);
  return out.sort(
    (a, b) => newest(b) - newest(a) || position(a.workDir) - position(b.workDir) || (a.workDir ?? '').localeCompare(b.workDir ?? ''),
  );
}

export const MINUTE_MS = 60_000;
const HOUR_MS = 3_600_000;
const DAY_MS = 86_400_000;
const WEEK_MS = 604_800_000;

export function formatRelativeTime(time: number, t: Lookup, now = Date.now()): string {
  const age = now - time;
  if (age < MINUTE_MS) return t('sidebar.time.justNow');
  if (age < HOUR_MS) return t('sidebar.time.minAgo', { count: Math.floor(age / MINUTE_MS) });
  if (age < DAY_MS) return t('sidebar.time.hourAgo', { count: Math.floor(age / HOUR_MS) });
  if (age < WEEK_MS) return t('sidebar.time.dayAgo', { count: Math.floor(age / DAY_MS) });
  shortDate ??= new Intl.DateTimeFormat(undefined, { month: 'numeric', day: 'numeric' });
  return shortDate.format(time);
}

// Made once: every toLocaleDateString call builds a new formatter, which
// costs about a millisecond per session row.
let shortDate: Intl.DateTimeFormat | undefined;

/** Only web and inline pictures are shown as an avatar. */
export function safeAvatar(address: unknown): string | null {
  if (typeof address !== 'string') return null;
  const a = address.trim();
  return /^(https?:\/\/|data:)/i.test(a) ? a : null;
}

export function accountInitial(nickname?: string, username?: string): string {
  const source = (nickname?.trim() || username?.trim() || 'U').trim();
  return (source[0] ?? 'U').toUpperCase() || 'U';
}

// Working folders: their normal form and the list of folders the user has used.
import type { ByMode, Session } from '../stores/types';
import { MODES } from '../stores/types';

/** Trimmed of blanks and of every trailing "/" and "\"; empty means none. */
export function normalizeWorkDir(path: string | null | undefined): string | null {
  if (typeof path !== 'string') return null;
  const out = path.trim().replace(/[\\/]+$/, '');
  return out === '' ? null : out;
}

/** Distinct folders, latest used first; the current folder always first. */
export function knownWorkDirs(current: string | null | undefined, sessions: ByMode<Session[]>): string[] {
  const times = new Map<string, number>();
  const note = (dir: string | null, time: number) => {
    if (!dir) return;
    const prev = times.get(dir);
    if (prev === undefined || time > prev) times.set(dir, time);
  };
  note(normalizeWorkDir(current), Number.MAX_SAFE_INTEGER);
  for (const mode of MODES) {
    for (const s of sessions[mode] ?? []) {
      note(normalizeWorkDir(s.workDir), s.updatedAt || s.createdAt || 0);
    }
  }
  return [...times.entries()].sort((a, b) => b[1] - a[1] || a[0].localeCompare(b[0])).map(([dir]) => dir);
}

/** The last component of a folder path. */
export function folderName(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

// The working folder as the files panel reads it: listings through the
// shell's file-system plug-in, hidden names skipped, and the name search.
// Framework-free.
import { invokeDirect } from '../../host';

export interface FileTreeEntry {
  name: string;
  path: string;
  isDir: boolean;
  loaded: boolean;
  children?: FileTreeEntry[];
}
export interface SearchHit {
  name: string;
  path: string;
  isDir: boolean;
}
export interface DirEntry {
  name: string;
  isDirectory: boolean;
}

export const MAX_LISTED = 200;
export const MAX_HITS = 100;
export const MAX_SEARCH_DEPTH = 3;
export const MAX_TREE_DEPTH = 5;
export const SEARCH_DELAY_MS = 260;

const HIDDEN = new Set(['.git', 'node_modules', '.next', '.turbo', 'dist', 'build', '__pycache__', '.DS_Store', 'target', '.venv', 'venv']);
export const isHidden = (name: string) => name.startsWith('.') || HIDDEN.has(name);

export type ReadDir = (path: string) => Promise<DirEntry[]>;

export const readDir: ReadDir = async (path) => {
  const answer = await invokeDirect('plugin:fs|read_dir', { path });
  if (!Array.isArray(answer)) return [];
  return answer
    .filter((e): e is { name: string; isDirectory?: unknown } => !!e && typeof (e as { name?: unknown }).name === 'string')
    .map((e) => ({ name: e.name, isDirectory: e.isDirectory === true }));
};

export const childPath = (folder: string, name: string) => `${folder}/${name}`;
export const rootOf = (workDir: string) => workDir.replace(/[/\\]+$/, '') || workDir;

/** A folder's entries for the tree: visible names, folders first, by name, at most 200. A failed read lists nothing. */
export async function listFolder(folder: string, read: ReadDir = readDir): Promise<FileTreeEntry[]> {
  let entries: DirEntry[];
  try {
    entries = await read(folder);
  } catch {
    return [];
  }
  return entries
    .filter((e) => !isHidden(e.name))
    .sort((a, b) => (a.isDirectory === b.isDirectory ? a.name.localeCompare(b.name) : a.isDirectory ? -1 : 1))
    .slice(0, MAX_LISTED)
    .map((e) => ({ name: e.name, path: childPath(folder, e.name), isDir: e.isDirectory, loaded: false }));
}

/** The entry with that path, depth first among the entries and the children read so far. */
export function findEntry(entries: readonly FileTreeEntry[], path: string): FileTreeEntry | undefined {
  for (const e of entries) {
    if (e.path === path) return e;
    const inner = e.children && findEntry(e.children, path);
    if (inner) return inner;
  }
  return undefined;
}

export function withChildren(entries: readonly FileTreeEntry[], path: string, children: FileTreeEntry[]): FileTreeEntry[] {
  return entries.map((e) =>
    e.path === path ? { ...e, children, loaded: true } : e.children ? { ...e, children: withChildren(e.children, path, children) } : e,
  );
}

/**
 * Names containing the query, down to four levels below the folder; every
 * hit comes before the hits inside it. Stops early once `stale` says a newer
 * query has taken over.
 */
export async function searchNames(folder: string, query: string, read: ReadDir = readDir, stale: () => boolean = () => false, depth = 0): Promise<SearchHit[]> {
  if (depth > MAX_SEARCH_DEPTH || stale()) return [];
  let entries: DirEntry[];
  try {
    entries = await read(folder);
  } catch {
    return [];
  }
  const hits: SearchHit[] = [];
  for (const e of entries) {
    if (stale()) return [];
    if (isHidden(e.name)) continue;
    const path = childPath(folder, e.name);
    if (e.name.toLowerCase().includes(query)) hits.push({ name: e.name, path, isDir: e.isDirectory });
    if (e.isDirectory && hits.length < MAX_HITS) {
      hits.push(...(await searchNames(path, query, read, stale, depth + 1)));
      if (hits.length >= MAX_HITS) break;
    }
  }
  return hits.slice(0, MAX_HITS);
}

/** The hit's path without the working folder in front. */
export const relativeTo = (path: string, workDir: string) => path.replace(`${workDir}/`, '');

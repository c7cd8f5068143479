// Opening a file the agent touched: only inside the working folder, and a
// program or script is shown in its folder rather than started.
import { invokeDirect } from '../../host';

const RUNNABLE = new Set([
  'exe', 'com', 'bat', 'url', 'cmd', 'msi', 'msc', 'scr', 'pif', 'cpl', 'ps1', 'psm1', 'vbs', 'vbe', 'js', 'jse', 'wsf', 'wsh', 'hta',
  'lnk', 'reg', 'jar', 'sh', 'bash', 'zsh', 'fish', 'csh', 'ksh', 'command', 'tool', 'app', 'py', 'pyw', 'pl', 'rb', 'php',
  'run', 'bin', 'appimage', 'desktop', 'deb', 'rpm', 'pkg', 'dmg', 'elf', 'out',
]);

/** Folder segments with "." and ".." worked out; null when ".." climbs above the start. */
function segments(path: string): { root: string; parts: string[] } | null {
  const unified = path.replace(/\\/g, '/');
  const drive = /^[A-Za-z]:\//.exec(unified);
  const root = drive ? drive[0].toLowerCase() : unified.startsWith('/') ? '/' : '';
  const parts: string[] = [];
  for (const part of unified.slice(root.length).split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') {
      if (parts.length === 0) return null;
      parts.pop();
    } else parts.push(part);
  }
  return { root, parts };
}

export type OpenTarget = { path: string; kind: 'file' | 'folder' } | null;

/**
 * What "Open" opens for a changed file: the file itself when it lies inside
 * the session's folder, its folder when it is a program or script (so it is
 * shown, never run), nothing when it lies outside.
 */
export function openTarget(filePath: string, workDir: string | null | undefined): OpenTarget {
  if (!workDir) return null;
  const base = segments(workDir);
  if (!base || base.root === '') return null;
  const isAbsolute = /^([A-Za-z]:[\\/]|\/)/.test(filePath);
  const file = segments(isAbsolute ? filePath : `${workDir.replace(/[\\/]+$/, '')}/${filePath}`);
  if (!file || file.root !== base.root || file.parts.length <= base.parts.length) return null;
  const windows = base.root !== '/';
  const same = (x: string, y: string) => (windows ? x.toLowerCase() === y.toLowerCase() : x === y);
  if (!base.parts.every((p, i) => same(p, file.parts[i]))) return null;
  const name = file.parts[file.parts.length - 1];
  const dot = name.lastIndexOf('.');
  const ext = dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
  const sep = windows ? '\\' : '/';
  const join = (parts: string[]) => (windows ? base.root.slice(0, 2).toUpperCase() + '\\' : '/') + parts.join(sep);
  if (RUNNABLE.has(ext)) return { path: join(file.parts.slice(0, -1)), kind: 'folder' };
  return { path: join(file.parts), kind: 'file' };
}

/** Opens the path as the rule above allows; rejects when refused or when the host fails. */
export async function openInWorkDir(path: string, workDir: string | null | undefined): Promise<void> {
  const target = openTarget(path, workDir);
  if (target === null) throw new Error(`not inside the working folder: ${path}`);
  await invokeDirect('open_path', { path: target.path });
}

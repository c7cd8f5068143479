// Opening a file the agent touched: only inside the working folder, and a
// program or script is shown in its folder rather than started.
import { invokeDirect } from '../../host';

const RUNNABLE = new Set([
  'exe', 'com', 'bat', 'cmd', 'msi', 'msc', 'scr', 'pif', 'cpl', 'ps1', 'psm1', 'vbs', 'vbe', 'js', 'jse', 'wsf', 'wsh', 'hta',
  'lnk', 'reg', 'jar', 'sh', 'bash', 'zsh', 'fish', 'csh', 'ksh', 'command', 'tool', 'app', 'py', 'pyw', 'pl', 'rb', 'php',
  'run', 'bin', 'appimage', 'desktop', 'deb', 'rpm', 'pkg', 'dmg', 'elf', 'out',
]);

const slashes = (p: string) => p.replace(/\\/g, '/');

/** The folder that holds the path, with the path's own separators. */
export const parentOf = (path: string) => {
  const at = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return at <= 0 ? path.slice(0, at + 1) || path : path.slice(0, at);
};

export function isRunnable(path: string): boolean {
  const name = slashes(path).split('/').pop() ?? '';
  const dot = name.lastIndexOf('.');
  return dot > 0 && RUNNABLE.has(name.slice(dot + 1).toLowerCase());
}

/** Whether the path lies inside the folder (no ".." steps, compared with "/" as separator). */
export function isInside(path: string, folder: string | null | undefined): boolean {
  if (!folder) return false;
  const p = slashes(path);
  const root = slashes(folder).replace(/\/+$/, '');
  if (p.split('/').some((part) => part === '..' || part === '.')) return false;
  return root !== '' && p.startsWith(root + '/') && p.length > root.length + 1;
}

/**
 * What to open for a path: the path itself, its folder for a program or
 * script, or nothing outside the working folder.
 */
export function openTarget(path: string, workDir: string | null | undefined): string | null {
  if (!isInside(path, workDir)) return null;
  return isRunnable(path) ? parentOf(path) : path;
}

/** Opens the path as the rule above allows; rejects when refused or when the host fails. */
export async function openInWorkDir(path: string, workDir: string | null | undefined): Promise<void> {
  const target = openTarget(path, workDir);
  if (target === null) throw new Error(`not inside the working folder: ${path}`);
  await invokeDirect('open_path', { path: target });
}

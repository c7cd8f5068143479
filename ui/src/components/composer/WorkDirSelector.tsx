import { useEffect, useRef, useState } from 'react';
import { invokeDirect } from '../../host';
import { BranchIcon, CheckIcon, ChevronDown, FolderIcon, PlusIcon } from '../common/icons';
import { closeWorkDirSelector } from '../../flows/composerState';
import { composerStore } from '../../stores/composerStore';
import { useComposer } from './useComposer';
import { switchWorkspace } from '../../flows/sendFlow';
import { folderName, knownWorkDirs, normalizeWorkDir } from '../../flows/workspace';
import { dialogFolder } from '../../flows/dialogFolder';
import { useActiveSession, useSessionStore, useUIStore } from '../../hooks/stores';
import { useTexts } from '../../hooks/useTexts';
import { nameTooltip, showName } from '../common/controlMarks';

/** The folder dialog answers a path, or nothing when cancelled. */
async function pickFolder(): Promise<string | null> {
  const answer = await invokeDirect('plugin:dialog|open', { directory: true, defaultPath: dialogFolder() });
  if (typeof answer === 'string') return answer;
  if (Array.isArray(answer) && typeof answer[0] === 'string') return answer[0];
  return null;
}

export function filterFolders(folders: string[], search: string): string[] {
  const q = search.trim().toLowerCase();
  if (!q) return folders;
  return folders.filter((f) => f.toLowerCase().includes(q) || folderName(f).toLowerCase().includes(q));
}

export function WorkDirSelector() {
  const t = useTexts();
  const open = useComposer((s) => s.selectorOpen);
  const workDir = useUIStore((s) => s.workDir);
  const gitBranch = useUIStore((s) => s.gitBranch);
  const sessions = useSessionStore((s) => s.sessions);
  const worktree = useActiveSession()?.worktreeBranch ?? null;
  const [search, setSearch] = useState('');
  const rootRef = useRef<HTMLDivElement>(null);
  const current = normalizeWorkDir(workDir);

  useEffect(() => {
    if (open) setSearch('');
  }, [open]);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (!rootRef.current?.contains(e.target as Node)) closeWorkDirSelector();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') closeWorkDirSelector();
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  const folders = filterFolders(knownWorkDirs(current, sessions), search);
  // Folder and branch come from the engine and the file system: hidden characters are marked, in the tooltip too.
  const isolated = worktree ? `${nameTooltip(worktree)} (${t('worktree.isolated')})` : null;
  const tooltip = (current ? nameTooltip(current) : t('workdir.selectDir')) + (isolated ? `\n${isolated}` : '');
  const addNew = async () => {
    try {
      const path = await pickFolder();
      if (path) await switchWorkspace(path, true);
    } catch (e) {
      console.error('[Composer] add workspace failed:', e);
    }
  };

  return (
    <div ref={rootRef} className="relative" data-testid="workdir-selector">
      <button
        type="button"
        title={tooltip}
        onClick={() => composerStore.setState({ selectorOpen: !open })}
        className="flex items-center gap-1 rounded-md px-2 py-1 text-xs text-muted-foreground hover:bg-muted hover:text-foreground"
      >
        <FolderIcon className="h-3.5 w-3.5 shrink-0" />
        <span className="max-w-[110px] truncate" data-testid="workdir-name">{current ? showName(folderName(current)) : t('composer.setFolder')}</span>
        {worktree ? (
          <span title={isolated ?? undefined} className="flex items-center gap-0.5 rounded bg-amber-500/15 px-1 text-amber-500">
            <BranchIcon className="h-3 w-3" />
            <span className="max-w-[90px] truncate">{showName(worktree)}</span>
          </span>
        ) : (
          gitBranch && (
            <span title={nameTooltip(gitBranch)} className="flex items-center gap-0.5" data-testid="workdir-branch">
              <BranchIcon className="h-3 w-3" />
              <span className="max-w-[90px] truncate">{showName(gitBranch)}</span>
            </span>
          )
        )}
        <ChevronDown className={`h-3 w-3 transition-transform ${open ? 'rotate-180' : ''}`} />
      </button>
      {open && (
        <div className="absolute bottom-full left-0 z-30 mb-2 w-[300px] max-w-[calc(100vw-24px)] rounded-lg border border-border bg-popover shadow-xl" role="dialog">
          <div className="border-b border-border p-2">
            <input
              autoFocus
              value={search}
              onChange={(e) => setSearch(e.target.value)}
              placeholder={t('workdir.selector.search')}
              className="w-full rounded-md border border-input bg-background px-2 py-1 text-sm outline-none focus:border-ring"
            />
          </div>
          <div className="max-h-56 overflow-y-auto p-1">
            {folders.length === 0 ? (
              <p className="px-2 py-3 text-xs text-muted-foreground">{t('workdir.selector.empty')}</p>
            ) : (
              folders.map((f) => (
                <button
                  key={f}
                  type="button"
                  title={nameTooltip(f)}
                  data-folder={f}
                  onClick={() => void switchWorkspace(f, true)}
                  className={`flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm hover:bg-muted ${f === current ? 'bg-muted' : ''}`}
                >
                  <FolderIcon className="h-3.5 w-3.5 shrink-0 text-muted-foreground" />
                  <span className="flex-1 truncate">{showName(folderName(f))}</span>
                  {f === current && <CheckIcon className="h-3.5 w-3.5 text-accent" />}
                </button>
              ))
            )}
          </div>
          <button type="button" onClick={() => void addNew()} className="flex w-full items-center gap-2 border-t border-border px-3 py-2 text-sm hover:bg-muted">
            <PlusIcon className="h-3.5 w-3.5" />
            {t('workdir.selector.addNew')}
          </button>
        </div>
      )}
    </div>
  );
}

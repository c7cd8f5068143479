// A browsable tree of the working folder with a search by file name.
import { useEffect, useRef, useState, type ReactElement } from 'react';
import { useUIStore } from '../../hooks/stores';
import { useTexts } from '../../hooks/useTexts';
import { ChevronDown, ChevronRight, FolderIcon, SpinnerIcon, XIcon } from '../common/icons';
import { openInWorkDir } from '../common/openInWorkDir';
import {
  findEntry,
  listFolder,
  MAX_TREE_DEPTH,
  relativeTo,
  rootOf,
  SEARCH_DELAY_MS,
  searchNames,
  withChildren,
  type FileTreeEntry,
  type SearchHit,
} from './fileTree';
import { nameTooltip, showName } from '../common/controlMarks';

const FileIcon = ({ className = 'h-[11px] w-[11px]' }: { className?: string }) => (
  <svg viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" className={className} aria-hidden="true">
    <path d="M14 2H6v20h12V6zM14 2v4h4" />
  </svg>
);
const RefreshIcon = () => (
  <svg viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" className="h-3 w-3" aria-hidden="true">
    <path d="M21 12a9 9 0 1 1-3-6.7L21 8M21 3v5h-5" />
  </svg>
);
const SearchIcon = () => (
  <svg viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" className="h-3 w-3" aria-hidden="true">
    <circle cx="11" cy="11" r="7" />
    <path d="m21 21-4.3-4.3" />
  </svg>
);

export function FilesPanel() {
  const t = useTexts();
  const mode = useUIStore((s) => s.activeMode);
  const rawWorkDir = useUIStore((s) => s.workDir);
  const workDir = rawWorkDir ? rootOf(rawWorkDir) : null;
  const active = !!workDir && mode !== 'chat';

  const [search, setSearch] = useState('');
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set());
  const [roots, setRoots] = useState<FileTreeEntry[]>([]);
  const [hits, setHits] = useState<SearchHit[] | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [loading, setLoading] = useState(false);
  const [searching, setSearching] = useState(false);
  const lastRead = useRef<string | null>(null);
  const loadedRef = useRef(false);
  const rootRun = useRef(0);
  const searchRun = useRef(0);
  const rootsRef = useRef<FileTreeEntry[]>([]);
  rootsRef.current = roots;

  // Reads the folder as the root; dropped when a newer read of the root began meanwhile.
  const readRoot = (folder: string, run: number) => {
    setLoading(true);
    void listFolder(folder).then((list) => {
      if (run !== rootRun.current) return;
      setRoots(list);
      setLoaded(true);
      loadedRef.current = true;
      lastRead.current = folder;
      setLoading(false);
    });
  };

  // The root follows the working folder; an answer for an older folder is dropped.
  useEffect(() => {
    const run = ++rootRun.current;
    if (!active || !workDir) {
      setRoots([]);
      setHits(null);
      setExpanded(new Set());
      setLoaded(false);
      setLoading(false);
      setSearching(false);
      loadedRef.current = false;
      lastRead.current = null;
      return;
    }
    if (lastRead.current === workDir && loadedRef.current) return;
    setLoaded(false);
    loadedRef.current = false;
    setRoots([]);
    setHits(null);
    readRoot(workDir, run);
  }, [active, workDir]);

  // The search waits for a pause in typing; a newer query drops an older one's hits.
  useEffect(() => {
    const run = ++searchRun.current;
    const q = search.trim().toLowerCase();
    if (!q || !active || !workDir) {
      setHits(null);
      setSearching(false);
      return;
    }
    setSearching(true);
    const stale = () => run !== searchRun.current;
    const timer = setTimeout(() => {
      void searchNames(workDir, q, undefined, stale).then((found) => {
        if (stale()) return;
        setHits(found);
        setSearching(false);
      });
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [search, active, workDir]);

  if (mode === 'chat') return null;

  const reload = () => {
    if (!workDir || loading) return;
    readRoot(workDir, ++rootRun.current);
  };

  const toggle = (entry: FileTreeEntry) => {
    setExpanded((old) => {
      const next = new Set(old);
      if (next.has(entry.path)) next.delete(entry.path);
      else next.add(entry.path);
      return next;
    });
    const found = findEntry(rootsRef.current, entry.path);
    if (found && found.isDir && !found.loaded) {
      const run = rootRun.current;
      void listFolder(found.path).then((children) => {
        if (run !== rootRun.current) return;
        setRoots((r) => withChildren(r, found.path, children));
      });
    }
  };
  const open = (path: string) => void openInWorkDir(path, workDir).catch(() => {});

  const rows: ReactElement[] = [];
  const draw = (entries: FileTreeEntry[], depth: number) => {
    if (depth > MAX_TREE_DEPTH) return;
    for (const e of entries) {
      const isOpen = expanded.has(e.path);
      rows.push(
        <li
          key={e.path}
          title={nameTooltip(`${e.name}\n${e.path}`)}
          style={{ paddingLeft: depth * 10 + 1 }}
          onClick={() => (e.isDir ? toggle(e) : open(e.path))}
          className="flex cursor-pointer items-center gap-1 rounded py-0.5 text-[12px] hover:bg-muted"
          data-testid="tree-row"
          data-depth={depth}
        >
          {e.isDir ? isOpen ? <ChevronDown className="h-[11px] w-[11px]" /> : <ChevronRight className="h-[11px] w-[11px]" /> : <span className="w-[11px]" />}
          {e.isDir ? <FolderIcon className="h-[11px] w-[11px]" /> : <FileIcon />}
          <span className="truncate">{showName(e.name)}</span>
        </li>,
      );
      if (e.isDir && isOpen && e.children) draw(e.children, depth + 1);
    }
  };

  let body: ReactElement;
  if (!workDir) body = <p className="text-center text-xs text-muted-foreground">{t('files.noWorkDir')}</p>;
  else if (loading && !loaded)
    body = (
      <p className="flex items-center justify-center gap-1 text-xs text-muted-foreground">
        <SpinnerIcon className="h-3 w-3" />
        {t('files.loading')}
      </p>
    );
  else if (hits !== null)
    body =
      hits.length === 0 && !searching ? (
        <p className="text-xs text-muted-foreground">{t('files.noResults')}</p>
      ) : (
        <ul data-testid="search-hits">
          {hits.map((h) => {
            const rel = relativeTo(h.path, workDir);
            return (
              <li
                key={h.path}
                title={nameTooltip(`${h.name}\n${rel}`)}
                onClick={() => (h.isDir ? undefined : open(h.path))}
                className="flex cursor-pointer items-start gap-1 rounded py-0.5 hover:bg-muted"
                data-testid="search-hit"
              >
                {h.isDir ? <FolderIcon className="mt-0.5 h-[11px] w-[11px]" /> : <FileIcon className="mt-0.5 h-[11px] w-[11px]" />}
                <span className="min-w-0">
                  <span className="block truncate text-[12px]">{showName(h.name)}</span>
                  <span className="block truncate text-[10px] text-muted-foreground">{showName(rel)}</span>
                </span>
              </li>
            );
          })}
        </ul>
      );
  else if (loaded && roots.length > 0) {
    draw(roots, 0);
    body = <ul data-testid="file-tree">{rows}</ul>;
  } else body = <p className="text-xs text-muted-foreground">{t('files.emptyFolder')}</p>;

  return (
    <section className="flex h-full flex-col gap-1" data-testid="files-panel">
      <div className="flex items-center justify-between">
        <h3 className="text-sm font-semibold">{t('files.title')}</h3>
        {workDir && (
          <button type="button" title={t('files.load')} disabled={loading} onClick={reload} className="flex items-center gap-1 rounded px-1.5 text-xs hover:bg-muted disabled:opacity-50" data-testid="files-load">
            {loading ? <SpinnerIcon className="h-3 w-3" /> : <RefreshIcon />}
            {t('files.load')}
          </button>
        )}
      </div>
      {workDir ? (
        <div className="flex items-center gap-1 rounded border border-border px-1.5 py-0.5">
          {searching ? <SpinnerIcon className="h-3 w-3" /> : <SearchIcon />}
          <input value={search} onChange={(e) => setSearch(e.target.value)} placeholder={t('files.searchFiles')} className="min-w-0 flex-1 bg-transparent text-xs outline-none" data-testid="files-search" />
          {search !== '' && (
            <button type="button" title={t('files.clearSearch')} aria-label={t('files.clearSearch')} onClick={() => setSearch('')}>
              <XIcon className="h-3 w-3" />
            </button>
          )}
        </div>
      ) : null}
      <div className="min-h-0 flex-1 overflow-y-auto">{body}</div>
    </section>
  );
}

// The files the agent created in the shown session, each with an open button.
import { useActiveSessionId, useChangesStore, useUIStore } from '../../hooks/stores';
import { useTexts } from '../../hooks/useTexts';
import { ExternalIcon } from '../common/icons';
import { openInWorkDir } from '../common/openInWorkDir';
import type { FileChange } from '../../stores/types';
import { fileNameOf } from './ChangesPanel';
import { nameTooltip, showName } from '../common/controlMarks';

const NONE: FileChange[] = [];

export function artifactKind(name: string): 'document' | 'spreadsheet' | 'presentation' | 'file' {
  const lower = name.toLowerCase();
  const ext = lower.includes('.') ? lower.slice(lower.lastIndexOf('.') + 1) : lower;
  if (['docx', 'doc', 'pdf', 'txt', 'md'].includes(ext)) return 'document';
  if (['xlsx', 'xls', 'csv'].includes(ext)) return 'spreadsheet';
  if (['pptx', 'ppt'].includes(ext)) return 'presentation';
  return 'file';
}

const ICON: Record<ReturnType<typeof artifactKind>, string> = {
  document: 'M14 2H6v20h12V6zM14 2v4h4M8 13h8M8 17h8',
  spreadsheet: 'M4 3h16v18H4zM4 9h16M4 15h16M10 3v18',
  presentation: 'M3 4h18v12H3zM12 16v5M8 21h8',
  file: 'M14 2H6v20h12V6zM14 2v4h4',
};

/** A path the engine gave relative to the working folder is taken inside it. */
export const absoluteIn = (path: string, workDir: string | null) =>
  !workDir || path.startsWith('/') || /^[A-Za-z]:[\\/]/.test(path) || path.startsWith('\\\\') ? path : `${workDir.replace(/[/\\]+$/, '')}/${path}`;

export function ArtifactsPanel() {
  const t = useTexts();
  const sessionId = useActiveSessionId();
  const workDir = useUIStore((s) => s.workDir);
  const changes = useChangesStore((s) => (sessionId ? (s.changes[sessionId] ?? NONE) : NONE));
  const created = changes.filter((c) => c.type === 'create');
  if (created.length === 0) {
    return (
      <section data-testid="artifacts-panel">
        <h3 className="text-sm font-semibold">{t('artifacts.title')}</h3>
        <p className="text-xs text-muted-foreground">{t('artifacts.noFiles')}</p>
      </section>
    );
  }
  return (
    <section data-testid="artifacts-panel">
      <h3 className="text-sm font-semibold">{t('artifacts.count', { count: created.length })}</h3>
      <ul className="mt-1 flex flex-col">
        {created.map((c) => {
          const name = fileNameOf(c.filePath);
          const kind = artifactKind(name);
          return (
            <li key={c.filePath} className="group flex items-center gap-2 rounded px-1 py-0.5 text-xs hover:bg-muted" data-testid="artifact-row" data-kind={kind}>
              <svg viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" className="h-3.5 w-3.5 shrink-0" aria-hidden="true">
                <path d={ICON[kind]} />
              </svg>
              <span className="min-w-0 flex-1 truncate" title={nameTooltip(c.filePath)}>
                {showName(name)}
              </span>
              <button
                type="button"
                title={t('artifacts.open')}
                aria-label={t('artifacts.open')}
                className="invisible group-hover:visible"
                onClick={() => openInWorkDir(absoluteIn(c.filePath, workDir), workDir).catch((e) => console.error('Failed to open:', e))}
              >
                <ExternalIcon className="h-3 w-3" />
              </button>
            </li>
          );
        })}
      </ul>
    </section>
  );
}

// The files the agent changed in the shown session: counts, a diff per row,
// Undo per row and Undo All. The rows go only when the engine reports the revert.
import { useActiveSessionId, useChangesStore } from '../../hooks/stores';
import { useTexts } from '../../hooks/useTexts';
import { changesStore } from '../../stores/changesStore';
import type { FileChange } from '../../stores/types';
import { UndoIcon } from '../common/icons';
import { openDiffFor } from '../cards/ChangeCard';
import { undoAllChanges, undoChange } from '../../flows/undo';
import { nameTooltip, showName } from '../common/controlMarks';

const NO_CHANGES: FileChange[] = [];
export const fileNameOf = (path: string) => path.slice(path.lastIndexOf('/') + 1) || path;

const BADGE: Record<FileChange['type'], [string, string]> = {
  create: ['A', 'bg-success/20 text-success'],
  edit: ['M', 'bg-warning/20 text-warning'],
  delete: ['D', 'bg-destructive/20 text-destructive'],
};

export function ChangesPanel() {
  const t = useTexts();
  const sessionId = useActiveSessionId();
  const changes = useChangesStore((s) => (sessionId ? (s.changes[sessionId] ?? NO_CHANGES) : NO_CHANGES));
  // The sums follow the list; read them per draw, not as a store selection.
  const stats = sessionId ? changesStore.getState().getSessionStats(sessionId) : null;

  if (!sessionId || changes.length === 0 || !stats) {
    return (
      <section data-testid="changes-panel">
        <h3 className="text-sm font-semibold">{t('changes.title')}</h3>
        <p className="text-xs text-muted-foreground">{t('changes.noChanges')}</p>
      </section>
    );
  }
  const unit = stats.fileCount === 1 ? t('changes.file') : t('changes.files');
  const undoAll = () => undoAllChanges(sessionId, changes);
  return (
    <section data-testid="changes-panel">
      <div className="flex items-center justify-between">
        <h3 className="text-sm font-semibold">
          {t('changes.title')} ({stats.fileCount} {unit})
        </h3>
        <button type="button" onClick={undoAll} className="flex items-center gap-1 rounded px-1.5 py-0.5 text-xs hover:bg-muted" data-testid="undo-all">
          <UndoIcon className="h-3 w-3" />
          {t('changes.undoAll')}
        </button>
      </div>
      <ul className="mt-1 flex flex-col">
        {changes.map((c) => {
          const name = fileNameOf(c.filePath);
          const [letter, tint] = BADGE[c.type] ?? ['?', ''];
          const add = c.stats?.additions ?? 0;
          const del = c.stats?.deletions ?? 0;
          const open = () => {
            if (c.type === 'delete') return;
            openDiffFor(c);
          };
          return (
            <li key={c.filePath} onClick={open} className="group flex cursor-pointer items-center gap-2 rounded px-1 py-0.5 text-xs hover:bg-muted" data-testid="change-row">
              <span className={`flex h-5 w-5 shrink-0 items-center justify-center rounded font-bold ${tint}`}>{letter}</span>
              <span className="min-w-0 flex-1 truncate" title={nameTooltip(c.filePath)}>
                {showName(name)}
              </span>
              {add > 0 && <span className="text-success">+{add}</span>}
              {del > 0 && <span className="text-destructive">-{del}</span>}
              <button
                type="button"
                title={t('diff.undo')}
                aria-label={t('diff.undo')}
                className="invisible group-hover:visible"
                onClick={(e) => {
                  e.stopPropagation();
                  undoChange(c, sessionId);
                }}
              >
                <UndoIcon className="h-3 w-3" />
              </button>
            </li>
          );
        })}
      </ul>
      <p className="mt-1 text-xs text-muted-foreground" data-testid="changes-footer">
        {stats.additions > 0 && <span className="text-success">+{stats.additions}</span>}
        {stats.additions > 0 && stats.deletions > 0 && ' '}
        {stats.deletions > 0 && <span className="text-destructive">-{stats.deletions}</span>} {t('changes.across')} {stats.fileCount} {unit}
      </p>
    </section>
  );
}

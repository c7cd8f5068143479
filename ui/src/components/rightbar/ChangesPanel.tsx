// The files the agent changed in the shown session: counts, a diff per row,
// Undo per row and Undo All. The rows go only when the engine reports the revert.
import { useState } from 'react';
import { useActiveSessionId, useChangesStore } from '../../hooks/stores';
import { useTexts } from '../../hooks/useTexts';
import { changesStore } from '../../stores/changesStore';
import type { FileChange } from '../../stores/types';
import { UndoIcon } from '../common/icons';
import { openDiffFor } from '../cards/ChangeCard';
import { startUndo, undoAllChanges, undoChange } from '../../flows/undo';
import { NAME_CHARS, cutText, markControls, nameTooltip, showName } from '../common/controlMarks';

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
  // The file whose Undo waits for the user's word: another session changed it later.
  const [asking, setAsking] = useState<string | null>(null);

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
            <li key={c.filePath} className="flex flex-col">
              <div onClick={open} className="group flex cursor-pointer items-center gap-2 rounded px-1 py-0.5 text-xs hover:bg-muted" data-testid="change-row">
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
                    setAsking(startUndo(c, sessionId) === 'ask' ? c.filePath : null);
                  }}
                  data-testid="change-row-undo"
                >
                  <UndoIcon className="h-3 w-3" />
                </button>
              </div>
              {asking === c.filePath && (
                <div className="rounded bg-warning/10 px-2 py-1.5 text-xs" onKeyDown={(e) => e.key === 'Escape' && (e.stopPropagation(), setAsking(null))} data-testid="undo-later">
                  <p role="alert">{t('diff.undoLater', { file: markControls(cutText(name, NAME_CHARS)) })}</p>
                  <div className="mt-1.5 flex justify-end gap-2">
                    <button type="button" autoFocus onClick={() => setAsking(null)} className="rounded border border-border bg-background px-2 py-0.5 hover:bg-muted" data-testid="undo-later-cancel">
                      {t('diff.undoLater.cancel')}
                    </button>
                    <button
                      type="button"
                      onClick={() => {
                        setAsking(null);
                        undoChange(c, sessionId);
                      }}
                      className="rounded bg-destructive px-2 py-0.5 text-white hover:opacity-90"
                      data-testid="undo-later-confirm"
                    >
                      {t('diff.undoLater.confirm')}
                    </button>
                  </div>
                </div>
              )}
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

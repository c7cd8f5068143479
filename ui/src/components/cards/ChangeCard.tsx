// The card of one file change: preview, Full Diff, Open, Copy Path, Undo.
import { memo, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { invokeDirect } from '../../host';
import { NAME_CHARS, cutText, markControls, showControls } from '../common/controlMarks';
import { startUndo, undoChange } from '../../flows/undo';
import { uiStore } from '../../stores/uiStore';
import type { FileChange } from '../../stores/types';
import { useActiveSession } from '../../hooks/stores';
import { useTexts } from '../../hooks/useTexts';
import { CheckIcon, CopyIcon, ExpandIcon, ExternalIcon, UndoIcon } from '../common/icons';
import { TrashIcon } from '../common/statusIcons';
import { useCopyFeedback } from '../common/useCopyFeedback';
import { openTarget, sizeKB } from './cardRules';
import { changePreview } from './changePreview';
import { ToolIcon } from './toolIcons';

const PREVIEW_ROWS = 6;

export const fileNameOf = (path: string) => path.slice(path.lastIndexOf('/') + 1) || path;
const extensionOf = (name: string) => (name.lastIndexOf('.') >= 0 ? name.slice(name.lastIndexOf('.') + 1) : name);

export function openDiffFor(change: FileChange): void {
  uiStore.getState().openDiffModal({
    filePath: change.filePath,
    before: change.before ?? '',
    after: change.after,
    language: extensionOf(fileNameOf(change.filePath)),
    ...(savedCut(change) ? { savedCut: true } : {}),
  });
}

/** The stored texts are only the beginning of the change. */
export const savedCut = (change: FileChange) => change.beforeCut === true || change.afterCut === true;

/** Drawn again only when its record changes: a live turn's frames leave it alone. */
export const ChangeCard = memo(function ChangeCard({ change }: { change: FileChange }) {
  const t = useTexts();
  const [copied, copy] = useCopyFeedback();
  const sessionDir = useActiveSession()?.workDir ?? null;
  const target = openTarget(change.filePath, sessionDir);
  const additions = change.stats?.additions ?? 0;
  const deletions = change.stats?.deletions ?? 0;
  const { rows, whole } = changePreview(change);
  const preview = rows.slice(0, PREVIEW_ROWS);
  const open = () => {
    if (!target) return;
    invokeDirect('open_path', { path: target.path }).catch((e) => console.error('Failed to open file:', e));
  };
  // The file changed again after this change: the Undo waits for the user's word.
  const [asking, setAsking] = useState(false);
  const undoButton = useRef<HTMLButtonElement>(null);
  const cancelButton = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (asking) cancelButton.current?.focus();
  }, [asking]);
  const closeQuestion = () => {
    setAsking(false);
    undoButton.current?.focus();
  };
  const onQuestionKey = (e: KeyboardEvent) => {
    if (e.key !== 'Escape') return;
    e.stopPropagation();
    closeQuestion();
  };
  return (
    <div className="rounded-lg border border-border text-xs" data-testid="change-card" data-file={change.filePath}>
      <div className="flex items-center gap-1.5 px-2 py-1.5">
        {change.type === 'create' && <ToolIcon kind="filePlus" className="h-3.5 w-3.5 text-green-500" />}
        {change.type === 'edit' && <ToolIcon kind="pencil" className="h-3.5 w-3.5 text-warning" />}
        {change.type === 'delete' && <TrashIcon className="h-3.5 w-3.5 text-destructive" />}
        <span className="font-medium">{showControls(fileNameOf(change.filePath))}</span>
        {additions > 0 && <span className="text-green-500">{`+${additions}`}</span>}
        {deletions > 0 && <span className="text-destructive">{`-${deletions}`}</span>}
      </div>
      {preview.length > 0 && (
        <div className="max-h-[120px] overflow-hidden border-t border-border font-mono" data-testid="change-preview">
          {preview.map((row, i) => (
            <div key={i} className={row.kind === 'add' ? 'bg-green-500/10 text-green-600' : row.kind === 'remove' ? 'bg-destructive/10 text-destructive' : ''}>
              {row.kind === 'add' ? '+' : row.kind === 'remove' ? '-' : ' '} {showControls(row.text)}
            </div>
          ))}
        </div>
      )}
      {whole && (
        <div className="border-t border-border px-2 py-1 text-muted-foreground" data-testid="change-whole">
          {t('diff.wholeReplaced')}
        </div>
      )}
      {change.type === 'create' && change.afterCut !== true && (
        <div className="border-t border-border px-2 py-1 text-muted-foreground" data-testid="change-new-file">
          {t('diff.newFile', { lines: change.after.split('\n').length, size: sizeKB(change.after) })}
        </div>
      )}
      {savedCut(change) && (
        <div className="border-t border-border bg-warning/10 px-2 py-1" data-testid="change-saved-cut">
          {t('diff.savedCut')}
        </div>
      )}
      <div className="flex items-center gap-2 border-t border-border px-2 py-1 text-muted-foreground">
        {change.type !== 'delete' && (
          <button type="button" onClick={() => openDiffFor(change)} className="flex items-center gap-1 hover:text-foreground" data-testid="full-diff">
            <ExpandIcon className="h-3 w-3" />
            {change.type === 'create' ? t('diff.view') : t('diff.fullDiff')}
          </button>
        )}
        <button
          type="button"
          disabled={!target}
          onClick={open}
          title={target?.kind === 'folder' ? markControls(target.path) : undefined}
          className="flex items-center gap-1 hover:text-foreground disabled:opacity-40"
          data-testid="open-file"
        >
          <ExternalIcon className="h-3 w-3" />
          {t('diff.open')}
        </button>
        <button type="button" onClick={() => copy(change.filePath, true)} className="flex items-center gap-1 hover:text-foreground">
          {copied ? <CheckIcon className="h-3 w-3" /> : <CopyIcon className="h-3 w-3" />}
          {copied ? t('diff.copied') : t('diff.copyPath')}
        </button>
        <button
          ref={undoButton}
          type="button"
          onClick={() => setAsking(startUndo(change) === 'ask')}
          aria-expanded={asking || undefined}
          className="ml-auto flex items-center gap-1 hover:text-destructive"
          data-testid="undo-change"
        >
          <UndoIcon className="h-3 w-3" />
          {t('diff.undo')}
        </button>
      </div>
      {asking && (
        <div className="border-t border-border bg-warning/10 px-2 py-1.5" onKeyDown={onQuestionKey} data-testid="undo-later">
          <p role="alert">{t('diff.undoLater', { file: markControls(cutText(fileNameOf(change.filePath), NAME_CHARS)) })}</p>
          <div className="mt-1.5 flex justify-end gap-2">
            <button ref={cancelButton} type="button" onClick={closeQuestion} className="rounded border border-border bg-background px-2 py-0.5 hover:bg-muted" data-testid="undo-later-cancel">
              {t('diff.undoLater.cancel')}
            </button>
            <button
              type="button"
              onClick={() => {
                closeQuestion();
                undoChange(change);
              }}
              className="rounded bg-destructive px-2 py-0.5 text-white hover:opacity-90"
              data-testid="undo-later-confirm"
            >
              {t('diff.undoLater.confirm')}
            </button>
          </div>
        </div>
      )}
    </div>
  );
});

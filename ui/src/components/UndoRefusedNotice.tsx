import { XIcon } from './common/icons';
import { NAME_CHARS, cutText, markControls } from './common/controlMarks';
import { useUIStore } from '../hooks/stores';
import { useTexts } from '../hooks/useTexts';
import { uiStore } from '../stores/uiStore';
import { fileNameOf } from './cards/ChangeCard';

/** An Undo that would have written only the beginning of a file back was not sent: the user is told why. */
export function UndoRefusedNotice() {
  const t = useTexts();
  const files = useUIStore((s) => s.undoRefused);
  if (files.length === 0) return null;
  return (
    <div role="alert" className="flex items-center gap-3 border-b border-border bg-muted px-4 py-2 text-sm text-foreground" data-testid="undo-refused">
      <span className="min-w-0 flex-1">{t('diff.undoRefused', { files: markControls(cutText(files.map(fileNameOf).join(', '), NAME_CHARS)) })}</span>
      <button
        type="button"
        title={t('error.storageFull.dismiss')}
        aria-label={t('error.storageFull.dismiss')}
        onClick={() => uiStore.getState().dismissUndoRefused()}
        className="shrink-0 rounded p-1 text-muted-foreground hover:bg-background hover:text-foreground"
      >
        <XIcon className="h-4 w-4" />
      </button>
    </div>
  );
}

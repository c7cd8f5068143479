import { XIcon } from './common/icons';
import { useUIStore } from '../hooks/stores';
import { useTexts } from '../hooks/useTexts';
import { uiStore } from '../stores/uiStore';

/** A save was refused for lack of space: the user is told once, until dismissed. */
export function StorageFullNotice() {
  const t = useTexts();
  const full = useUIStore((s) => s.storageFull.length > 0);
  if (!full) return null;
  return (
    <div role="alert" className="flex items-center gap-3 border-b border-border bg-muted px-4 py-2 text-sm text-foreground" data-testid="storage-full">
      <span className="min-w-0 flex-1">{t('error.storageFull')}</span>
      <button
        type="button"
        title={t('error.storageFull.dismiss')}
        aria-label={t('error.storageFull.dismiss')}
        onClick={() => uiStore.getState().dismissStorageFull()}
        className="shrink-0 rounded p-1 text-muted-foreground hover:bg-background hover:text-foreground"
      >
        <XIcon className="h-4 w-4" />
      </button>
    </div>
  );
}

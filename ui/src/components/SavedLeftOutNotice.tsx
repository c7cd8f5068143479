import { XIcon } from './common/icons';
import { useUIStore } from '../hooks/stores';
import { useTexts } from '../hooks/useTexts';
import { uiStore } from '../stores/uiStore';
import { SAVED_MESSAGES_PER_SESSION } from '../stores/sessionStore';

/**
 * The saved copy had to leave messages out, for room or past the number kept
 * per session; or at start, saved messages came back only in part (texts
 * gone or unreadable), or cut where the program stopped during a turn: each
 * said once, until dismissed.
 */
export function SavedLeftOutNotice() {
  const t = useTexts();
  const count = useUIStore((s) => s.savedLeftOut);
  const capped = useUIStore((s) => s.savedCapped);
  const inPart = useUIStore((s) => s.savedInPart);
  const interrupted = useUIStore((s) => s.savedInterrupted);
  if (count <= 0 && capped <= 0 && inPart.count <= 0 && interrupted.count <= 0) return null;
  return (
    <div role="alert" className="flex items-center gap-3 border-b border-border bg-muted px-4 py-2 text-sm text-foreground" data-testid="saved-left-out">
      <span className="min-w-0 flex-1">
        {count > 0 && <span className="block">{t('error.savedLeftOut', { count })}</span>}
        {capped > 0 && (
          <span className="block" data-testid="saved-capped">
            {t('error.savedCapped', { count: capped, max: SAVED_MESSAGES_PER_SESSION })}
          </span>
        )}
        {inPart.count > 0 && (
          <span className="block" data-testid="saved-in-part">
            {t('error.savedInPart', { count: inPart.count, conversations: inPart.conversations.join(', ') })}
          </span>
        )}
        {interrupted.count > 0 && (
          <span className="block" data-testid="saved-interrupted">
            {t('error.savedInterrupted', { count: interrupted.count, conversations: interrupted.conversations.join(', ') })}
          </span>
        )}
      </span>
      <button
        type="button"
        title={t('error.storageFull.dismiss')}
        aria-label={t('error.storageFull.dismiss')}
        onClick={() => uiStore.getState().dismissSavedLeftOut()}
        className="shrink-0 rounded p-1 text-muted-foreground hover:bg-background hover:text-foreground"
      >
        <XIcon className="h-4 w-4" />
      </button>
    </div>
  );
}

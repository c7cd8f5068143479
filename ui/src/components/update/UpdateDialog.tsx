import { useRef } from 'react';
import { useUpdateStore } from '../../hooks/accountStores';
import { useModalFocus } from '../common/useModalFocus';
import { useTexts } from '../../hooks/useTexts';
import { DownloadIcon, XIcon } from '../settings/icons';
import { cutText, showControls } from '../common/controlMarks';

// The version and notes come from the update metadata: hidden characters are marked.
const VERSION_CHARS = 40;

/** The top bar's pill while a newer release is known; it opens the dialog. */
export function UpdateBadge() {
  const t = useTexts();
  const hasUpdate = useUpdateStore((s) => s.hasUpdate);
  const release = useUpdateStore((s) => s.latestRelease);
  const openDialog = useUpdateStore((s) => s.openDialog);
  if (!hasUpdate || !release) return null;
  return (
    <button type="button" data-testid="update-badge" onClick={openDialog} className="rounded-full bg-amber-500/15 px-2.5 py-0.5 text-xs font-medium text-amber-600 hover:bg-amber-500/25 dark:text-amber-400">
      {showControls(t('update.badge', { version: cutText(release.version, VERSION_CHARS) }))}
    </button>
  );
}

export function UpdateDialog() {
  const t = useTexts();
  const open = useUpdateStore((s) => s.dialogOpen);
  const release = useUpdateStore((s) => s.latestRelease);
  const upgrading = useUpdateStore((s) => s.upgrading);
  const cancel = useUpdateStore((s) => s.cancelDialog);
  const ignore = useUpdateStore((s) => s.ignoreThisVersion);
  const upgrade = useUpdateStore((s) => s.startUpgrade);
  const panelRef = useRef<HTMLDivElement>(null);
  useModalFocus(panelRef, open && !!release);
  if (!open || !release) return null;
  const notes = release.notes.trim();
  return (
    <div className="fixed inset-0 z-[60] flex items-center justify-center bg-black/40 backdrop-blur-sm" data-testid="update-dialog" onClick={(e) => e.target === e.currentTarget && cancel()}>
      <div ref={panelRef} tabIndex={-1} role="dialog" aria-modal="true" aria-labelledby="update-dialog-title" className="flex max-h-[80vh] w-[560px] max-w-[95vw] flex-col overflow-y-auto rounded-xl border border-border bg-card shadow-xl outline-none">
        <div className="flex items-start justify-between border-b border-border px-5 py-4">
          <div>
            <h2 id="update-dialog-title" className="text-base font-semibold">{showControls(t('update.dialog.title', { version: cutText(release.version, VERSION_CHARS) }))}</h2>
            <p className="text-sm text-muted-foreground">{t('update.dialog.subtitle')}</p>
          </div>
          <button type="button" onClick={cancel} aria-label={t('update.dialog.cancel')} className="rounded-md p-1 text-muted-foreground hover:bg-muted hover:text-foreground">
            <XIcon />
          </button>
        </div>
        <div className="px-5 py-4">
          <h3 className="mb-2 text-sm font-medium">{t('update.dialog.notes.title')}</h3>
          <div data-testid="update-notes" className="whitespace-pre-wrap break-words rounded-lg border border-border bg-muted/40 p-3 text-sm">
            {notes ? showControls(release.notes, 'prose') : t('update.dialog.notes.empty')}
          </div>
        </div>
        <div className="flex justify-end gap-2 border-t border-border px-5 py-3">
          <button type="button" onClick={cancel} className="rounded-md px-3 py-1.5 text-sm hover:bg-muted">{t('update.dialog.cancel')}</button>
          <button type="button" onClick={ignore} className="rounded-md px-3 py-1.5 text-sm hover:bg-muted">{t('update.dialog.ignore')}</button>
          <button type="button" onClick={() => void upgrade()} disabled={upgrading} className="flex items-center gap-1.5 rounded-md bg-primary px-3 py-1.5 text-sm text-primary-foreground disabled:opacity-60">
            <DownloadIcon />
            {upgrading ? t('update.dialog.upgrading') : t('update.dialog.upgrade')}
          </button>
        </div>
      </div>
    </div>
  );
}

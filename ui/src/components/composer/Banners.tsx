// The notes over the input: compacting, the git warning, a refused attachment.
// Further notes of the composer (a keyboard-layout warning, a permission
// request) take their place in this column.
import { invokeCommand } from '../../host';
import { uiStore } from '../../stores/uiStore';
import { useUIStore } from '../../hooks/stores';
import { useTexts } from '../../hooks/useTexts';
import { SpinnerIcon, XIcon } from '../common/icons';
import { dismissAttachmentError } from '../../flows/attachments';
import { useComposer } from './useComposer';
import { showControls } from '../common/controlMarks';

export function Banners({ mode, sessionId }: { mode: string; sessionId: string | null }) {
  const t = useTexts();
  const compacting = useUIStore((s) => s.compacting);
  const gitWarning = useUIStore((s) => s.gitWarning);
  const attachmentError = useComposer((s) => s.attachmentError);
  const showGit = gitWarning && gitWarning.sessionId === sessionId && (mode === 'cowork' || mode === 'code');
  const gitAction = () => {
    if (!gitWarning) return;
    uiStore.getState().setGitWarning(null);
    if (gitWarning.type === 'no-git') invokeCommand('install_git', {}).catch((e) => console.error('[Composer] install git failed:', e));
    // The host needs the folder: a warning without one has nothing to make a repository in.
    else if (typeof gitWarning.path !== 'string') console.error('[Composer] init repo failed:', 'the warning names no folder');
    else invokeCommand('init_git_repo', { path: gitWarning.path }).catch((e) => console.error('[Composer] init repo failed:', e));
  };
  return (
    <>
      {compacting && (
        <div className="flex items-center gap-2 rounded-lg bg-muted px-3 py-2 text-xs text-muted-foreground">
          <SpinnerIcon className="h-3.5 w-3.5" />
          {t('composer.summarizing')}
        </div>
      )}
      {showGit && (
        <div className="flex items-center gap-2 rounded-lg border border-warning/40 bg-warning/10 px-3 py-2 text-xs">
          <span className="flex-1">{gitWarning.type === 'no-git' ? t('git.noGitInstalled') : t('git.notARepo')}</span>
          <button type="button" className="rounded-md border border-border px-2 py-0.5 hover:bg-muted" onClick={gitAction}>
            {gitWarning.type === 'no-git' ? t('git.install') : t('git.initRepo')}
          </button>
          <button type="button" aria-label="×" onClick={() => uiStore.getState().setGitWarning(null)}>
            <XIcon className="h-3.5 w-3.5" />
          </button>
        </div>
      )}
      {attachmentError && (
        <div className="flex items-center gap-2 rounded-lg border border-destructive/40 bg-destructive/10 px-3 py-2 text-xs text-destructive">
          <span className="flex-1">{showControls(attachmentError)}</span>
          <button type="button" aria-label="×" onClick={dismissAttachmentError}>
            <XIcon className="h-3.5 w-3.5" />
          </button>
        </div>
      )}
    </>
  );
}

// The engine asks whether a tool may run. The full arguments are always shown,
// so nothing is approved unseen; only a click on a button answers.
import { invokeCommand } from '../../host';
import { pendingStore } from '../../stores/pendingStore';
import { useActiveSessionId, usePendingStore } from '../../hooks/stores';
import { useTexts } from '../../hooks/useTexts';
import { ShieldIcon } from '../common/statusIcons';
import { fullArguments, shownPermission } from './statusBars';
import { nameTooltip, showControls, showName } from '../common/controlMarks';

type Decision = 'allow' | 'always' | 'deny';

export function PermissionPrompt() {
  const t = useTexts();
  const sessionId = useActiveSessionId();
  const pending = usePendingStore((s) => s.pendingPermissions);
  const { request, count } = shownPermission(pending, sessionId);
  if (!request) return null;
  const answer = (decision: Decision) => {
    invokeCommand('permission_response', { id: request.id, decision }).catch(() => {});
    pendingStore.getState().dequeuePermission(request.id);
  };
  const args = fullArguments(request.args);
  return (
    <div className="flex items-start gap-3 border-t border-border bg-warning/5 px-4 py-2" data-testid="permission-prompt">
      <ShieldIcon className="mt-0.5 h-[18px] w-[18px] shrink-0 text-warning" />
      <div className="min-w-0 flex-1 text-sm">
        <div>
          <span className="font-semibold">{showName(request.toolName)}</span>
          {t('permission.wantsToExecute')}
        </div>
        {typeof request.description === 'string' && (
          <div className="truncate text-xs text-muted-foreground" title={nameTooltip(request.description)}>
            {showName(request.description)}
          </div>
        )}
        {args !== '' && (
          <pre className="mt-1 max-h-40 overflow-auto whitespace-pre-wrap break-all rounded bg-muted/60 p-2 text-xs" data-testid="permission-args">
            {showControls(args)}
          </pre>
        )}
      </div>
      <div className="flex shrink-0 items-center gap-2">
        <button type="button" onClick={() => answer('allow')} className="rounded-md bg-accent px-3 py-1 text-xs text-accent-foreground">
          {t('permission.allow')}
        </button>
        <button type="button" onClick={() => answer('always')} className="rounded-md border border-border px-3 py-1 text-xs">
          {t('permission.always')}
        </button>
        <button type="button" onClick={() => answer('deny')} className="rounded-md px-3 py-1 text-xs text-destructive">
          {t('permission.deny')}
        </button>
        {count - 1 > 0 && <span className="text-xs text-muted-foreground">{t('permission.more', { count: count - 1 })}</span>}
      </div>
    </div>
  );
}

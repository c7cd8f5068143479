// The engine asks whether a tool may run. The full arguments are always shown,
// so nothing is approved unseen; only a click on a button answers.
import { useRef, type MouseEvent } from 'react';
import { flushSync } from 'react-dom';
import { invokeCommand } from '../../host';
import { pendingStore } from '../../stores/pendingStore';
import { useActiveSessionId, usePendingStore } from '../../hooks/stores';
import { useTexts } from '../../hooks/useTexts';
import { ShieldIcon } from '../common/statusIcons';
import { fullArguments, shownPermission } from './statusBars';
import { nameTooltip, showControls, showName } from '../common/controlMarks';
import { focusComposer } from '../../flows/composerFocus';

type Decision = 'allow' | 'always' | 'deny';

export function PermissionPrompt() {
  const t = useTexts();
  const sessionId = useActiveSessionId();
  const pending = usePendingStore((s) => s.pendingPermissions);
  const firstButton = useRef<HTMLButtonElement>(null);
  const { request, count } = shownPermission(pending, sessionId);
  if (!request) return null;
  const answer = (decision: Decision) => {
    invokeCommand('permission_response', { id: request.id, decision }).catch(() => {});
    // The answered button goes with its request: the keyboard moves on at
    // once, before the next key, to the next request's first button or else
    // to the composer, never to the page's body.
    flushSync(() => pendingStore.getState().dequeuePermission(request.id));
    if (firstButton.current?.isConnected) firstButton.current.focus();
    else focusComposer();
  };
  const args = fullArguments(request.args);
  // A press leaves the keyboard where it is until the answer moves it: keys
  // still on their way from the composer land there, not on the button.
  const keepFocus = (e: MouseEvent) => e.preventDefault();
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
        <button type="button" ref={firstButton} onMouseDown={keepFocus} onClick={() => answer('allow')} className="rounded-md bg-accent px-3 py-1 text-xs text-accent-foreground">
          {t('permission.allow')}
        </button>
        <button type="button" onMouseDown={keepFocus} onClick={() => answer('always')} className="rounded-md border border-border px-3 py-1 text-xs">
          {t('permission.always')}
        </button>
        <button type="button" onMouseDown={keepFocus} onClick={() => answer('deny')} className="rounded-md px-3 py-1 text-xs text-destructive">
          {t('permission.deny')}
        </button>
        {count - 1 > 0 && <span className="text-xs text-muted-foreground">{t('permission.more', { count: count - 1 })}</span>}
      </div>
    </div>
  );
}

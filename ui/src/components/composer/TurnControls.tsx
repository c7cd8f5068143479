// Answer Now and Stop, shown in the input row while a turn runs.
import { useActiveSessionId, useAgentsStore, useSessionStore, useUIStore } from '../../hooks/stores';
import { useTexts } from '../../hooks/useTexts';
import { SpinnerIcon } from '../common/icons';
import { answerNow, answerNowOffered, stopTurn } from '../../flows/queue';

export function TurnControls() {
  const t = useTexts();
  const mode = useUIStore((s) => s.activeMode);
  const sessionId = useActiveSessionId();
  const toolCalls = useSessionStore((s) => (sessionId ? (s.streaming[sessionId]?.toolCalls.length ?? null) : null));
  const stopping = useAgentsStore((s) => !!sessionId && s.stopState[sessionId] === 'stopping');
  if (toolCalls === null) return null;
  const title = stopping ? t('composer.stopping') : t('composer.stop');
  return (
    <>
      {answerNowOffered(mode, toolCalls, stopping) && (
        <button
          type="button"
          title={t('composer.forceAnswer')}
          onClick={() => void answerNow()}
          className="h-8 shrink-0 rounded-full border border-border px-3 text-xs hover:bg-muted"
          data-testid="answer-now"
        >
          {t('composer.forceAnswer')}
        </button>
      )}
      <button
        type="button"
        title={title}
        aria-label={title}
        disabled={stopping}
        onClick={() => void stopTurn()}
        className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full border border-border hover:bg-muted disabled:opacity-60"
        data-testid="stop-button"
      >
        {stopping ? <SpinnerIcon /> : <span className="block h-3 w-3 rounded-sm bg-foreground" />}
      </button>
    </>
  );
}

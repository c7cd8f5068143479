import { memo, useMemo } from 'react';
import type { Message } from '../../stores/types';
import { CheckIcon, CopyIcon, EyeIcon } from '../common/icons';
import { useCopyFeedback } from '../common/useCopyFeedback';
import { ChangeCard } from '../cards/ChangeCard';
import { ToolCallCard, ToolGroupCard, toolGroupKey } from '../cards/ToolCards';
import { BouncingDots } from './BouncingDots';
import { idPrefixFor, TextMarkdown } from '../markdown/Markdown';
import { standsInPieces } from '../../markdown/longRuns';
import { ThinkingBlock } from './ThinkingBlock';
import { buildTimeline, groupTimeline } from './timeline';
import { useUIStore } from '../../hooks/stores';
import { useTexts } from '../../hooks/useTexts';

export const textOf = (content: unknown): string => (typeof content === 'string' ? content : content == null ? '' : String(content));

function CopyMessageButton({ text, className }: { text: string; className: string }) {
  const t = useTexts();
  const [copied, copy] = useCopyFeedback();
  return (
    <button type="button" title={t('message.copy')} aria-label={t('message.copy')} onClick={() => copy(text, true)} className={`rounded p-1 text-muted-foreground opacity-0 transition-opacity hover:bg-muted hover:text-foreground group-hover:opacity-100 focus:opacity-100 ${className}`}>
      {copied ? <CheckIcon className="h-3.5 w-3.5" /> : <CopyIcon className="h-3.5 w-3.5" />}
    </button>
  );
}
export { CopyMessageButton };

/** The saved copy kept only the beginning of the message's text. */
export function SavedCutNote() {
  const t = useTexts();
  return (
    <div className="rounded-md bg-warning/10 px-2 py-1 text-xs text-foreground" data-testid="message-saved-cut">
      {t('message.savedCut')}
    </div>
  );
}

/**
 * One piece of the text. The live message is built anew every frame, but a
 * piece written before the last tool call keeps its text, so it is not
 * drawn again; only the growing last piece is.
 */
const ContentPiece = memo(function ContentPiece({ text, idPrefix, live, copyText }: { text: string; idPrefix: string; live: boolean; copyText: string | null }) {
  return (
    <div className="relative">
      <div className="message-content">
        <TextMarkdown text={text} idPrefix={idPrefix} live={live} />
        {live && <span className="streaming-cursor ml-0.5 inline-block h-4 w-1.5 animate-pulse bg-foreground/60 align-text-bottom" />}
      </div>
      {copyText !== null && <CopyMessageButton text={copyText} className="absolute -bottom-6 right-0" />}
    </div>
  );
});
const Thinking = memo(ThinkingBlock);

/**
 * One assistant message. A stored message is redrawn only when its record
 * (or the thinking setting) changes; the live one on every frame of its turn,
 * but within it only what changed: its cards and finished pieces keep their
 * props from frame to frame and are left alone.
 */
export const AssistantMessage = memo(function AssistantMessage({ message, live }: { message: Message; live: boolean }) {
  const t = useTexts();
  const showThinking = useUIStore((s) => s.showThinking);
  const text = textOf(message.content);
  const entries = useMemo(
    () => groupTimeline(buildTimeline(message, showThinking, Date.now())),
    [message, showThinking],
  );
  const prefix = idPrefixFor(message.id);
  const hasThinkingBlock = entries.some((e) => e.kind === 'thinking');
  const waiting = live && !text && !hasThinkingBlock && !(message.toolCalls?.length);
  const lastContent = entries.map((e) => e.kind).lastIndexOf('content');
  // Its pieces skip their own layout off the view; skipping the whole message
  // as well made the web view lay every piece out again when the list settled.
  const inPieces = useMemo(() => standsInPieces(text), [text]);
  return (
    <div className="message-row group relative flex flex-col gap-3" data-role="assistant" data-live={live || undefined} data-in-pieces={inPieces || undefined}>
      {message.visionEscalated && (
        <div className="flex items-center gap-1.5 text-xs text-muted-foreground">
          <EyeIcon className="h-3.5 w-3.5" />
          {t('message.visionThinking')}
        </div>
      )}
      {entries.map((entry, i) => {
        switch (entry.kind) {
          case 'thinking':
            return <Thinking key={entry.key} text={message.thinking ?? ''} durationMs={message.thinkingDurationMs} live={live && !text} showThinking={showThinking} />;
          case 'content':
            return <ContentPiece key={entry.key} text={entry.text} idPrefix={`${prefix}${entry.key}-`} live={live && i === lastContent} copyText={live ? null : text} />;
          case 'tools':
            return entry.items.length > 1 ? <ToolGroupCard key={`${entry.key}:${toolGroupKey(entry.items)}`} items={entry.items} /> : <ToolCallCard key={entry.key} call={entry.items[0].call} result={entry.items[0].result} />;
          case 'change':
            return <ChangeCard key={entry.key} change={entry.change} />;
        }
      })}
      {message.contentCut === true && <SavedCutNote />}
      {waiting && (
        <div className="py-1" data-testid="waiting-dots">
          <BouncingDots />
        </div>
      )}
    </div>
  );
});

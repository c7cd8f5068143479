import { memo } from 'react';
import type { Attachment } from '../../stores/types';
import { ImageIcon, PaperclipIcon } from '../common/icons';
import { CopyMessageButton, SavedCutNote } from './AssistantMessage';
import { nameTooltip, showControls, showName } from '../common/controlMarks';

/** The user's text, always plain: never Markdown, blanks and line breaks kept. */
export const UserBubble = memo(function UserBubble({ text, attachments, cut }: { text: string; attachments?: Attachment[]; cut?: boolean }) {
  return (
    <div className="message-row group flex flex-col items-end gap-1.5" data-role="user">
      {attachments && attachments.length > 0 && (
        <div className="flex flex-wrap justify-end gap-1.5">
          {attachments.map((a, i) => (
            <span key={i} className="flex items-center gap-1 rounded-md border border-border bg-muted px-2 py-0.5 text-xs text-muted-foreground">
              {a.type === 'image' ? <ImageIcon className="h-3 w-3" /> : <PaperclipIcon className="h-3 w-3" />}
              <span className="max-w-[150px] truncate" title={nameTooltip(a.name)}>
                {showName(a.name)}
              </span>
            </span>
          ))}
        </div>
      )}
      <div className="relative max-w-[85%]">
        <div className="whitespace-pre-wrap break-words rounded-2xl rounded-br-sm bg-primary px-4 py-2.5 text-sm text-primary-foreground select-text">{showControls(text, 'prose')}</div>
        <CopyMessageButton text={text} className="absolute -bottom-6 left-0" />
      </div>
      {cut && <SavedCutNote />}
    </div>
  );
});

// The chips of the waiting attachments above the input. Names are drawn as
// text only: nothing of an attachment is ever rendered as markup.
import { XIcon, ImageIcon, PaperclipIcon } from '../common/icons';
import { removeAttachment } from '../../flows/attachments';
import { useComposer } from './useComposer';
import { cutText, markControls, NAME_CHARS, nameTooltip, showName } from '../common/controlMarks';

export function AttachmentChips() {
  const attachments = useComposer((s) => s.attachments);
  if (attachments.length === 0) return null;
  return (
    <div className="flex flex-wrap gap-1.5" data-testid="attachment-chips">
      {attachments.map((a, i) => (
        <span key={`${i}:${a.name}`} className="flex items-center gap-1 rounded-md border border-border bg-muted px-2 py-0.5 text-xs" data-testid="attachment-chip">
          {a.type === 'image' ? <ImageIcon className="h-3 w-3" /> : <PaperclipIcon className="h-3 w-3" />}
          <span className="max-w-[150px] truncate" title={nameTooltip(a.name)}>
            {showName(a.name)}
          </span>
          <button type="button" aria-label={`× ${markControls(cutText(a.name, NAME_CHARS))}`} onClick={() => removeAttachment(i)} className="text-muted-foreground hover:text-foreground">
            <XIcon className="h-3 w-3" />
          </button>
        </span>
      ))}
    </div>
  );
}

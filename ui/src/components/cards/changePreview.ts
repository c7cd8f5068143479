// A change card's preview, computed once per change: a card is drawn again
// whenever its turn moves on, and a diff of two long files costs far more
// than a frame. Kept by the change record while it lives, and for a few
// records made anew from the same texts (a stored session loaded again).
import type { FileChange } from '../../stores/types';
import { previewLineDiff, type PreviewRow } from './cardRules';

export interface ChangePreview {
  rows: PreviewRow[];
  /** Too different to compare: the file was written anew. */
  whole: boolean;
}

const NONE: ChangePreview = { rows: [], whole: false };
const byRecord = new WeakMap<FileChange, ChangePreview>();
/** Kept by their texts too: at most so many, holding at most so many characters in all. */
const byText: { before: string; after: string; preview: ChangePreview }[] = [];
const TEXT_ENTRIES = 32;
const TEXT_CHARS = 8_000_000;
let textChars = 0;

/** The preview of an edit with its old text; none for any other change. */
export function changePreview(change: FileChange): ChangePreview {
  if (change.type !== 'edit' || typeof change.before !== 'string') return NONE;
  const kept = byRecord.get(change);
  if (kept) return kept;
  const { before, after } = change;
  let preview = byText.find((e) => e.after === after && e.before === before)?.preview;
  if (!preview) {
    preview = previewLineDiff(before, after);
    const size = before.length + after.length;
    if (size <= TEXT_CHARS) {
      byText.push({ before, after, preview });
      textChars += size;
      while (byText.length > TEXT_ENTRIES || textChars > TEXT_CHARS) {
        const old = byText.shift()!;
        textChars -= old.before.length + old.after.length;
      }
    }
  }
  byRecord.set(change, preview);
  return preview;
}

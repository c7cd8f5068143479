// A change card's preview, computed once per change: a card is drawn again
// whenever its turn moves on, and a diff of two long files costs far more
// than a frame. Kept by the change record while it lives, and for a few
// records made anew from the same texts (a stored session loaded again).
import type { FileChange } from '../../stores/types';
import { keptByTexts, previewLineDiff, type PreviewRow } from './cardRules';

export interface ChangePreview {
  rows: PreviewRow[];
  /** Too different to compare: the file was written anew. */
  whole: boolean;
}

const NONE: ChangePreview = { rows: [], whole: false };
const byRecord = new WeakMap<FileChange, ChangePreview>();
const byText = keptByTexts<ChangePreview>(32, 8_000_000);

/** The preview of an edit with its old text; none for any other change. */
export function changePreview(change: FileChange): ChangePreview {
  if (change.type !== 'edit' || typeof change.before !== 'string') return NONE;
  const kept = byRecord.get(change);
  if (kept) return kept;
  const { before, after } = change;
  let preview = byText.get(before, after);
  if (!preview) {
    preview = previewLineDiff(before, after);
    byText.put(before, after, preview);
  }
  byRecord.set(change, preview);
  return preview;
}

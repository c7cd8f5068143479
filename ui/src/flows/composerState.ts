// The composer's state rules: which draft the input shows, when the palette
// opens, and the small setters the views and flows share.
import { composerStore } from '../stores/composerStore';
import type { Mode } from '../stores/types';
import { normalizeWorkDir } from './workspace';
import { draftKey } from './records';
import { uiStore } from '../stores/uiStore';

/** Palette rule for a text up to the caret, or a draft that comes in whole: "/word" outside "cua". */
export function paletteFor(text: string, mode: Mode): { paletteVisible: boolean; paletteQuery: string } {
  if (mode !== 'cua' && text.startsWith('/') && !text.includes('\n')) return { paletteVisible: true, paletteQuery: text.slice(1) };
  return { paletteVisible: false, paletteQuery: '' };
}

export const currentDraftKey = () => {
  const ui = uiStore.getState();
  return draftKey(ui.activeMode, normalizeWorkDir(ui.workDir));
};

/** A typed change: the text and its draft. */
export function setInputText(text: string): void {
  const key = currentDraftKey();
  const s = composerStore.getState();
  composerStore.setState({ text, drafts: { ...s.drafts, [key]: text } });
}

/**
 * Swaps the input for the draft of the new mode and folder whenever either
 * changes. Runs synchronously with the store change, so an operation that
 * sets the folder mid-way sees the new draft at once.
 */
export function installDraftSwitching(): () => void {
  let key = currentDraftKey();
  return uiStore.subscribe((ui) => {
    const next = draftKey(ui.activeMode, normalizeWorkDir(ui.workDir));
    if (next === key) return;
    const s = composerStore.getState();
    const drafts = { ...s.drafts, [key]: s.text };
    const text = drafts[next] ?? '';
    key = next;
    composerStore.setState({ drafts, text, ...paletteFor(text, ui.activeMode) });
  });
}

export function setDragging(dragging: boolean): void {
  if (composerStore.getState().dragging !== dragging) composerStore.setState({ dragging });
}

export function openWorkDirSelector(): void {
  composerStore.setState({ selectorOpen: true });
}
export function closeWorkDirSelector(): void {
  if (composerStore.getState().selectorOpen) composerStore.setState({ selectorOpen: false });
}

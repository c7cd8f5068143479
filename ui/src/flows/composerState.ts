// The composer's own state, in memory only. One composer lives for the whole
// page, so its state is one module-level store that its operations share, and
// initialComposerState is its reset. Framework-free: the views read it through
// useComposer.
import { createStore } from 'zustand/vanilla';
import type { Attachment, Mode } from '../stores/types';
import { normalizeWorkDir } from './workspace';
import { draftKey } from './records';
import { uiStore } from '../stores/uiStore';

/** Palette rule for a text up to the caret, or a draft that comes in whole: "/word" outside "cua". */
export function paletteFor(text: string, mode: Mode): { paletteVisible: boolean; paletteQuery: string } {
  if (mode !== 'cua' && text.startsWith('/') && !text.includes('\n')) return { paletteVisible: true, paletteQuery: text.slice(1) };
  return { paletteVisible: false, paletteQuery: '' };
}

export interface QueuedMessage {
  id: string;
  mode: Mode;
  sessionId: string;
  text: string;
  attachments: Attachment[];
}

export interface ComposerState {
  /** The input's text; `getState().text` is the synchronous copy the operations read. */
  text: string;
  drafts: Record<string, string>;
  attachments: Attachment[];
  attachmentError: string | null;
  paletteVisible: boolean;
  paletteQuery: string;
  selectorOpen: boolean;
  queues: Record<string, QueuedMessage[]>;
  queuedSendInFlight: string | null;
  /** The queue waits while Steer runs and, after a discard, until the next tick. */
  queuePaused: boolean;
  /** A send is being prepared: a second Enter meanwhile sends nothing more. */
  submitting: boolean;
  /** The planning flag per session; off for a session not yet toggled. */
  planning: Record<string, boolean>;
  /** Files are being dragged over the composer. */
  dragging: boolean;
  composing: boolean;
}

export const initialComposerState = (): ComposerState => ({
  text: '',
  drafts: {},
  attachments: [],
  attachmentError: null,
  paletteVisible: false,
  paletteQuery: '',
  selectorOpen: false,
  queues: {},
  queuedSendInFlight: null,
  queuePaused: false,
  submitting: false,
  planning: {},
  dragging: false,
  composing: false,
});

export const composerStore = createStore<ComposerState>()(initialComposerState);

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

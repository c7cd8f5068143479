// The composer's own state, in memory only. One composer lives for the whole
// page, so its state is one store that its operations in flows/ share, and
// initialComposerState is its reset. Views read it through useComposer.
import { makeStore } from './makeStore';
import type { Attachment, Mode } from './types';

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

export const composerStore = makeStore<ComposerState>(initialComposerState);

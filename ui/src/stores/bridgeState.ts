// State of the engine bridge that outlives single events: kept for the page's life, not saved.

import type { BySession, ResumeEntry, TokenUsage } from './types';

export const bridgeState = {
  /** Usage of a completion (or the empty usage of an error) that came while its session was stopping. */
  deferredCompletions: {} as BySession<TokenUsage>,
  /** The entries of the last session list, at most 20, of the mode active when it came. */
  resumeCandidates: [] as ResumeEntry[],
  pendingResumeTarget: null as ResumeEntry | null,
};

export function resetBridgeState(): void {
  bridgeState.deferredCompletions = {};
  bridgeState.resumeCandidates = [];
  bridgeState.pendingResumeTarget = null;
}

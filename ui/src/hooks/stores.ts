// The React side of the stores: one hook per store, each a selector over the
// framework-free store of the same name in stores/. Views redraw when the
// selected value changes (compared by identity); code outside views reads and
// changes the stores directly.
import { useStore } from 'zustand';
import type { StoreApi } from 'zustand/vanilla';
import {
  activeSessionRecord,
  agentsStore,
  changesStore,
  pendingStore,
  sessionStore,
  toolsStore,
  uiStore,
  type AgentsState,
  type ChangesState,
  type PendingState,
  type Session,
  type SessionState,
  type ToolsState,
  type UIState,
} from '../stores';

export type StoreHook<T> = <U>(selector: (state: T) => U) => U;

export const hookOver =
  <T>(store: StoreApi<T>): StoreHook<T> =>
  (selector) =>
    useStore(store, selector);

export const useUIStore: StoreHook<UIState> = hookOver(uiStore);
export const useSessionStore: StoreHook<SessionState> = hookOver(sessionStore);
export const useChangesStore: StoreHook<ChangesState> = hookOver(changesStore);
export const useAgentsStore: StoreHook<AgentsState> = hookOver(agentsStore);
export const useToolsStore: StoreHook<ToolsState> = hookOver(toolsStore);
export const usePendingStore: StoreHook<PendingState> = hookOver(pendingStore);

/** The active mode's active session id; the view redraws when the mode or that session changes. */
export function useActiveSessionId(): string | null {
  const mode = useUIStore((s) => s.activeMode);
  return useSessionStore((s) => s.activeSessionId[mode] ?? null);
}

/** The active mode's active session record, when the mode's list holds it. */
export function useActiveSession(): Session | undefined {
  const mode = useUIStore((s) => s.activeMode);
  return useSessionStore((s) => activeSessionRecord(s, mode));
}

// The React side of the stores: one hook per store, each a selector over the
// framework-free store of the same name in stores/. Views redraw when the
// selected value changes (compared by identity); code outside views reads and
// changes the stores directly.
import { useStore } from 'zustand';
import type { StoreApi } from 'zustand/vanilla';
import { type AgentsState, type ChangesState, type PendingState, type SessionState, type ToolsState, type UIState } from '../stores';
import { agentsStore } from '../stores/agentsStore';
import { changesStore } from '../stores/changesStore';
import { pendingStore } from '../stores/pendingStore';
import { sessionStore } from '../stores/sessionStore';
import { toolsStore } from '../stores/toolsStore';
import { uiStore } from '../stores/uiStore';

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

import { createStore, type StateCreator, type StoreApi } from 'zustand/vanilla';

export type { StoreApi };

/** A framework-free store: views read it through the hooks in hooks/stores.ts. */
export function makeStore<T>(init: StateCreator<T, [], []>): StoreApi<T> {
  return createStore<T>()(init);
}

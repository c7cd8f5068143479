import { createStore, type StateCreator, type StoreApi } from 'zustand/vanilla';
import { useStore } from 'zustand';

export type BoundStore<T> = StoreApi<T> & {
  <U>(selector: (state: T) => U): U;
  (): T;
};

/** A vanilla store plus a React hook over it, also usable as `useX.getState()` outside views. */
export function makeStore<T>(init: StateCreator<T, [], []>): BoundStore<T> {
  const api = createStore<T>()(init);
  const hook = <U>(selector?: (state: T) => U) => useStore(api, selector ?? ((s: T) => s as unknown as U));
  return Object.assign(hook, api) as BoundStore<T>;
}

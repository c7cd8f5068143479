// Each page test begins as a page just started with nothing saved, and ends
// with real timers and no host left behind.
import { vi } from 'vitest';
import { IDBFactory } from 'fake-indexeddb';
import { forgetSavedTexts } from '../stores/savedTexts';
import { setShellApi } from '../host/bridge';
import { resetCommandState } from '../stores/connection';
import { installFakeHost, type FakeHost } from './fakeHost';
import { resetStores } from './resetStores';

export function freshPage(): FakeHost {
  resetStores();
  resetCommandState();
  localStorage.clear();
  // A database of its own, empty, as a page's first start has.
  forgetSavedTexts();
  globalThis.indexedDB = new IDBFactory();
  return installFakeHost();
}

export function leavePage(): void {
  vi.restoreAllMocks();
  vi.useRealTimers();
  setShellApi(undefined);
}

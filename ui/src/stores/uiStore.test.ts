import { beforeEach, expect, it, vi } from 'vitest';
import { loadUISaved, UI_STORAGE_KEY } from './uiStore';
import { flushSaves } from './persist';
import { resetStores } from '../testing';
import { uiStore } from './uiStore';

beforeEach(() => {
  resetStores();
  localStorage.clear();
});

it('writes the eleven fields in order with the theme at the top level', () => {
  uiStore.getState().setTheme('dark');
  uiStore.getState().openSettings();
  flushSaves();
  const saved = JSON.parse(localStorage.getItem(UI_STORAGE_KEY)!);
  expect(Object.keys(saved)).toEqual([
    'activeMode',
    'theme',
    'showThinking',
    'leftSidebarOpen',
    'leftSidebarWidth',
    'rightSidebarOpen',
    'rightSidebarWidth',
    'workDir',
    'gitBranch',
    'language',
    'cuaMode',
  ]);
  expect(saved.theme).toBe('dark');
});

it('debounces a burst into one write after 100 ms', () => {
  vi.useFakeTimers();
  const setItem = vi.spyOn(localStorage, 'setItem');
  uiStore.getState().toggleLeftSidebar();
  vi.advanceTimersByTime(60);
  uiStore.getState().setLanguage('en');
  vi.advanceTimersByTime(99);
  expect(setItem).not.toHaveBeenCalled();
  vi.advanceTimersByTime(1);
  // The record once (its generation goes beside it).
  expect(setItem.mock.calls.filter(([key]) => key === UI_STORAGE_KEY)).toHaveLength(1);
  setItem.mockRestore();
  vi.useRealTimers();
});

it('takes saved false and 0, and falls back per field on wrong types', () => {
  localStorage.setItem(
    UI_STORAGE_KEY,
    JSON.stringify({
      activeMode: 'paint',
      theme: 'dark',
      leftSidebarOpen: false,
      leftSidebarWidth: 0,
      rightSidebarWidth: '300',
      workDir: 42,
      language: 'en',
      cuaMode: null,
    }),
  );
  expect(loadUISaved()).toEqual({
    activeMode: 'chat',
    theme: 'dark',
    showThinking: false,
    leftSidebarOpen: false,
    leftSidebarWidth: 0,
    rightSidebarOpen: true,
    rightSidebarWidth: 280,
    workDir: null,
    gitBranch: null,
    language: 'en',
    cuaMode: 'fast',
  });
});

it('shows a notice when the storage is full, instead of failing silently', () => {
  const setItem = vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
    throw new DOMException('full', 'QuotaExceededError');
  });
  uiStore.getState().setTheme('light');
  flushSaves();
  setItem.mockRestore();
  expect(uiStore.getState().storageFull).toEqual(['ui']);
  uiStore.getState().dismissStorageFull();
  expect(uiStore.getState().storageFull).toEqual([]);
});

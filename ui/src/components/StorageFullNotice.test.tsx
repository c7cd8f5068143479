import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { flushSaves } from '../stores/persist';
import { resetStores } from '../testing';
import { StorageFullNotice } from './StorageFullNotice';
import { sessionStore } from '../stores/sessionStore';
import { uiStore } from '../stores/uiStore';

beforeEach(() => {
  resetStores();
  localStorage.clear();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

it('tells the user when a save is refused for lack of space, until dismissed', async () => {
  uiStore.setState({ language: 'en' });
  render(<StorageFullNotice />);
  expect(screen.queryByRole('alert')).toBeNull();
  const full = Object.assign(new Error('full'), { name: 'QuotaExceededError' });
  vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
    throw full;
  });
  // The record goes to the database first and to web storage once that is done.
  await act(async () => {
    sessionStore.getState().appendUserMessage('s1', { id: 'm1', role: 'user', content: 'hi', timestamp: 1 });
    await flushSaves();
  });
  expect(await screen.findByRole('alert')).toHaveTextContent('Storage is full: recent changes could not be saved.');
  await userEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
  expect(screen.queryByRole('alert')).toBeNull();
  expect(uiStore.getState().storageFull).toEqual([]);
});

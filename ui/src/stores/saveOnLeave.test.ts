import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { freshPage, leavePage, makeSession, type FakeHost } from '../testing';
import { invokeCommand, invokeDirect } from '../host';
import { installSaveOnLeave } from './persist';
import { SESSIONS_STORAGE_KEY, sessionStore } from './sessionStore';

let host: FakeHost;
let stop: () => void;
beforeEach(() => {
  // The database answers in tasks of its own; only the save timers wait.
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  host = freshPage();
  stop = installSaveOnLeave();
});
afterEach(() => {
  stop();
  leavePage();
});

const saved = () => localStorage.getItem(SESSIONS_STORAGE_KEY) ?? '';
const changeSomething = (id: string) => sessionStore.getState().addSession('chat', makeSession(id));

it('writes the waiting saves when the page is hidden, closed, or before a restart', async () => {
  changeSomething('hidden');
  expect(saved()).not.toContain('hidden');
  Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
  document.dispatchEvent(new Event('visibilitychange'));
  expect(saved()).toContain('hidden');

  changeSomething('closed');
  window.dispatchEvent(new Event('pagehide'));
  expect(saved()).toContain('closed');

  let seenAtCall = '';
  host.answer('restart_app', () => {
    seenAtCall = saved();
  });
  changeSomething('restart');
  await invokeDirect('restart_app');
  expect(seenAtCall).toContain('restart');

  host.answer('install_update_and_restart', () => {
    seenAtCall = saved();
  });
  changeSomething('update');
  await invokeCommand('install_update_and_restart', { artifactPath: null });
  expect(seenAtCall).toContain('update');
  Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
});

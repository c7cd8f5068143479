import { afterEach, beforeEach, expect, it } from 'vitest';
import { freshPage, leavePage, makeSession, type FakeHost } from '../testing';
import { sessionStore } from '../stores/sessionStore';
import { uiStore } from '../stores/uiStore';
import { attachFromDialog } from './attachments';
import { dialogFolder } from './dialogFolder';

let host: FakeHost;
beforeEach(() => {
  host = freshPage();
});
afterEach(() => leavePage());

it('the dialogs start in the session’s working folder, else the global one, else none (the host’s home)', async () => {
  expect(dialogFolder()).toBeUndefined();
  uiStore.getState().setWorkDir('  /home/u/global/ ');
  expect(dialogFolder()).toBe('/home/u/global');
  uiStore.getState().setMode('code');
  sessionStore.getState().addSession('code', makeSession('c1', 'code', { workDir: 'C:\\work\\proj\\' }));
  sessionStore.getState().setActiveSession('code', 'c1');
  expect(dialogFolder()).toBe('C:\\work\\proj');
  sessionStore.getState().addSession('code', makeSession('c2', 'code', { workDir: '  ' }));
  sessionStore.getState().setActiveSession('code', 'c2');
  expect(dialogFolder()).toBe('/home/u/global');

  host.answer('plugin:dialog|open', null);
  await attachFromDialog();
  expect(host.calls.find((c) => c.cmd === 'plugin:dialog|open')!.args).toMatchObject({ defaultPath: '/home/u/global', directory: false });
});

import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { freshPage, leavePage, makeSession, type FakeHost } from '../testing';
import { sessionStore } from '../stores/sessionStore';
import { uiStore } from '../stores/uiStore';
import { installDraftSwitching, setInputText } from './composerState';
import { composerStore, initialComposerState } from '../stores/composerStore';
import { draftKey } from './records';
import { submitInput } from './sendFlow';

let host: FakeHost;
let stopDrafts: () => void;
beforeEach(() => {
  host = freshPage();
  composerStore.setState(initialComposerState());
  stopDrafts = installDraftSwitching();
});
afterEach(() => {
  stopDrafts();
  leavePage();
});

it('a second Enter while the first send is being prepared sends nothing more', async () => {
  let openChat!: () => void;
  host.answer('new_chat', () => new Promise<void>((r) => (openChat = r)));
  setInputText('once');
  const first = submitInput();
  expect(await submitInput()).toBe('nothing');
  openChat();
  expect(await first).toBe('sent');
  expect(host.commands().filter((c) => c.cmd === 'send_message')).toHaveLength(1);
  expect(sessionStore.getState().sessions.chat).toHaveLength(1);
});

it('a send that moves to its session’s folder keeps the new folder’s draft and leaves no stale draft behind', async () => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  uiStore.getState().setMode('code');
  sessionStore.getState().addSession('code', makeSession('c1', 'code', { workDir: '/b' }));
  sessionStore.getState().setActiveSession('code', 'c1');
  uiStore.getState().setWorkDir('/b');
  setInputText('draft for b');
  uiStore.getState().setWorkDir('/a');
  setInputText('hello');
  expect(await submitInput()).toBe('sent');
  expect(host.commands().find((c) => c.cmd === 'send_message')?.args.message).toBe('hello');
  const { drafts, text } = composerStore.getState();
  expect(uiStore.getState().workDir).toBe('/b');
  expect(text).toBe('draft for b');
  expect(drafts[draftKey('code', '/b')]).toBe('draft for b');
  expect(drafts[draftKey('code', '/a')]).toBe('');
});

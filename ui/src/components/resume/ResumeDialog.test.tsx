import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { freshPage, leavePage, makeSession, type FakeHost } from '../../testing';
import { handleSidecarEvent } from '../../stores/sidecarEvents';
import { sessionStore } from '../../stores/sessionStore';
import { uiStore } from '../../stores/uiStore';
import { ResumeDialog } from './ResumeDialog';

let host: FakeHost;
beforeEach(() => {
  host = freshPage();
  uiStore.setState({ language: 'en', activeMode: 'code', workDir: '/w' });
  sessionStore.getState().addSession('code', makeSession('here', 'code', { workDir: '/w' }));
  sessionStore.getState().setActiveSession('code', 'here');
});
afterEach(() => {
  cleanup();
  leavePage();
});

const list = (n: number, mode = 'code') =>
  Array.from({ length: n }, (_, i) => ({ id: `${mode}${i + 1}`, mode, title: `T${i + 1}`, updatedAt: 1_700_000_000_000 + i, messageCount: i, workDir: i === 2 ? '/proj/three' : null }));
const entries = () => screen.queryAllByTestId('resume-entry');

it('lists the first 20 of the mode in the engine order, with number, mode key, count and folder', () => {
  render(<ResumeDialog />);
  act(() => handleSidecarEvent('sidecar:sessionList', { sessions: [...list(2, 'chat'), ...list(30)] }));
  expect(screen.getByText('Resume Session')).toBeInTheDocument();
  expect(entries()).toHaveLength(20);
  expect(entries()[0]).toHaveTextContent(/^#1T1code.* · 0 msgs$/);
  expect(entries()[19]).toHaveTextContent(/^#20T20code/);
  expect(entries()[2]).toHaveTextContent('/proj/three');
});

it('a click closes at once; the session, its mode and its note follow the engine answer', () => {
  render(<ResumeDialog />);
  act(() => handleSidecarEvent('sidecar:sessionList', { sessions: list(5) }));
  // The user switches mode after the list arrived.
  act(() => uiStore.getState().setMode('chat'));
  host.clear();
  fireEvent.click(entries()[2]);
  expect(screen.queryByTestId('resume-dialog')).toBeNull();
  expect(host.commands()).toEqual([{ cmd: 'load_session', args: { sessionId: 'code3' } }]);
  act(() => handleSidecarEvent('sidecar:sessionLoaded', { sessionId: 'code3', messages: [{ role: 'user', content: 'old', timestamp: 1 }] }));
  expect(uiStore.getState().activeMode).toBe('code');
  expect(sessionStore.getState().activeSessionId.code).toBe('code3');
  const msgs = sessionStore.getState().messages.code3;
  expect(msgs.at(-1)).toMatchObject({ role: 'assistant', content: 'Resumed session: T3' });
  expect(uiStore.getState().workDir).toBe('/proj/three');
});

it('Escape and the close button close it, the backdrop does not; an empty list keeps it closed with a note', () => {
  render(<ResumeDialog />);
  act(() => handleSidecarEvent('sidecar:sessionList', { sessions: list(2) }));
  fireEvent.click(screen.getByTestId('resume-dialog'));
  expect(screen.getByTestId('resume-dialog')).toBeInTheDocument();
  const esc = fireEvent.keyDown(window, { key: 'Escape' });
  expect(esc).toBe(true);
  expect(screen.queryByTestId('resume-dialog')).toBeNull();
  act(() => handleSidecarEvent('sidecar:sessionList', { sessions: list(2) }));
  fireEvent.click(screen.getByTestId('resume-close'));
  expect(screen.queryByTestId('resume-dialog')).toBeNull();
  act(() => handleSidecarEvent('sidecar:sessionList', { sessions: list(3, 'cowork') }));
  expect(screen.queryByTestId('resume-dialog')).toBeNull();
  expect(sessionStore.getState().messages.here.at(-1)!.content).toBe('No saved sessions found to resume.');
  act(() => uiStore.setState({ language: 'zh' }));
  act(() => handleSidecarEvent('sidecar:sessionList', { sessions: list(1) }));
  expect(screen.getByText('恢复历史会话')).toBeInTheDocument();
});

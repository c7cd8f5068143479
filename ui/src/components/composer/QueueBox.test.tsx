import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { freshPage, leavePage, makeSession, type FakeHost } from '../../testing';
import { sessionStore } from '../../stores/sessionStore';
import { uiStore } from '../../stores/uiStore';
import { Composer } from './Composer';
import { composerStore, initialComposerState } from '../../stores/composerStore';

let host: FakeHost;
beforeEach(() => {
  host = freshPage();
  composerStore.setState(initialComposerState());
  uiStore.setState({ language: 'en' });
  sessionStore.getState().addSession('chat', makeSession('s1'));
  sessionStore.getState().setActiveSession('chat', 's1');
  sessionStore.getState().startStreaming('s1');
});
afterEach(() => {
  cleanup();
  leavePage();
});

it('shows queued rows, steers them in one message, and stop waits with a spinner', async () => {
  render(<Composer />);
  const input = screen.getByTestId('composer-input');
  for (const text of ['a', 'b']) {
    fireEvent.change(input, { target: { value: text } });
    fireEvent.keyDown(input, { key: 'Enter' });
    await act(async () => {});
  }
  expect(screen.getAllByTestId('queue-row').map((r) => r.textContent)).toEqual(['1. a', '2. b']);
  await act(async () => fireEvent.click(screen.getByTestId('queue-steer')));
  expect(host.commands().find((c) => c.cmd === 'steer')?.args.message).toBe('1. a\n2. b');
  expect(screen.queryByTestId('queue-box')).toBeNull();

  host.answer('abort', () => new Promise(() => {}));
  await act(async () => fireEvent.click(screen.getByTestId('stop-button')));
  expect(screen.getByTestId('stop-button')).toBeDisabled();
  expect(screen.getByTestId('stop-button')).toHaveAttribute('title', 'Stopping...');
  vi.restoreAllMocks();
});

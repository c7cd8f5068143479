import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { freshPage, leavePage, type FakeHost } from '../../testing';
import { uiStore } from '../../stores/uiStore';
import { sessionStore } from '../../stores/sessionStore';
import { Composer } from './Composer';
import { composerStore, initialComposerState } from '../../stores/composerStore';
import { setPictureDecoder } from '../../flows/attachments';

let host: FakeHost;
beforeEach(() => {
  host = freshPage();
  composerStore.setState(initialComposerState());
  uiStore.setState({ language: 'en', activeMode: 'chat' });
  setPictureDecoder(async () => ({ width: 10, height: 10, encode: () => 'data:image/png;base64,x' }));
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  setPictureDecoder(null);
  leavePage();
});

const input = () => screen.getByTestId('composer-input') as HTMLTextAreaElement;
const chips = () => screen.queryAllByTestId('attachment-chip').map((c) => c.textContent);

it('a pasted file becomes a chip instead of text; a paste without files is left to the input', async () => {
  render(<Composer />);
  const file = new File(['<b>hi</b>'], '<img src=x onerror=alert(1)>.html', { type: 'text/html' });
  const withFile = { items: [{ kind: 'file', getAsFile: () => file }, { kind: 'string', getAsFile: () => null }] };
  const ev = fireEvent.paste(input(), { clipboardData: withFile });
  expect(ev).toBe(false);
  await waitFor(() => expect(chips()).toEqual(['<img src=x onerror=alert(1)>.html']));
  // The name is text, never markup.
  expect(screen.getByTestId('attachment-chips').querySelector('img')).toBeNull();
  expect(fireEvent.paste(input(), { clipboardData: { items: [{ kind: 'string', getAsFile: () => null }] } })).toBe(true);
});

it('drag shows the drop placeholder; a drop attaches; × removes; the message carries them', async () => {
  render(<Composer />);
  const area = screen.getByTestId('composer');
  fireEvent.dragEnter(area, { dataTransfer: { files: [] } });
  expect(input().placeholder).toBe('Drop files here...');
  expect(area).toHaveAttribute('data-dragging', 'true');
  const img = new File([new Uint8Array([1, 2])], 'pic.png', { type: 'image/png' });
  fireEvent.drop(area, { dataTransfer: { files: [img, new File(['a'], 'a.txt'), new File(['b'], 'b.txt')] } });
  expect(area).not.toHaveAttribute('data-dragging');
  await waitFor(() => expect(chips()).toEqual(['pic.png', 'a.txt', 'b.txt']));
  fireEvent.click(screen.getByRole('button', { name: '× a.txt' }));
  expect(chips()).toEqual(['pic.png', 'b.txt']);
  fireEvent.keyDown(input(), { key: 'Enter' });
  await waitFor(() => expect(host.commands().some((c) => c.cmd === 'send_message')).toBe(true));
  const sent = host.commands().find((c) => c.cmd === 'send_message')!.args;
  expect(sent.message).toBe('');
  expect((sent.attachments as { name: string }[]).map((a) => a.name)).toEqual(['pic.png', 'b.txt']);
  expect(chips()).toEqual([]);
});

it('hides the attach button in cua, while a turn runs, and still attaches a pasted file there', async () => {
  uiStore.setState({ activeMode: 'code', workDir: '/w' });
  render(<Composer />);
  expect(screen.getByTestId('attach-button')).toBeInTheDocument();
  act(() => uiStore.setState({ activeMode: 'cua', workDir: null }));
  expect(screen.queryByTestId('attach-button')).toBeNull();
  const file = new File(['x'], 'x.txt');
  fireEvent.paste(input(), { clipboardData: { items: [{ kind: 'file', getAsFile: () => file }] } });
  await waitFor(() => expect(chips()).toEqual(['x.txt']));
  act(() => {
    uiStore.setState({ activeMode: 'chat' });
    sessionStore.getState().addSession('chat', { id: 's', mode: 'chat', title: 's', createdAt: 1, updatedAt: 1, messageCount: 0, workDir: null, pinned: false });
    sessionStore.getState().setActiveSession('chat', 's');
    sessionStore.getState().startStreaming('s');
  });
  expect(screen.queryByTestId('attach-button')).toBeNull();
});

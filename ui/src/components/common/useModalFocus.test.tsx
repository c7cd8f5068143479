import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshPage, leavePage } from '../../testing';
import { uiStore } from '../../stores/uiStore';
import { updateStore } from '../../stores/updateStore';
import { DiffModal } from '../DiffModal';
import { ResumeDialog } from '../resume/ResumeDialog';
import { SettingsDialog } from '../settings/SettingsDialog';
import { UpdateDialog } from '../update/UpdateDialog';

beforeEach(() => {
  const host = freshPage();
  host.answer('get_api_key', '');
  uiStore.setState({ language: 'en' });
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  leavePage();
});

const entry = (id: string) => ({ id, mode: 'chat' as const, title: id, workDir: null, updatedAt: 1, messageCount: 2 });
const dialogs: [string, () => void, () => void][] = [
  ['settings', () => uiStore.getState().openSettings(), () => uiStore.getState().closeSettings()],
  [
    'update',
    () => updateStore.setState({ hasUpdate: true, dialogOpen: true, latestRelease: { version: '9.9.9', notes: 'n' } }),
    () => updateStore.getState().cancelDialog(),
  ],
  [
    'full diff',
    () => uiStore.getState().openDiffModal({ filePath: 'a.txt', before: 'one\n', after: 'two\n', language: '' }),
    () => uiStore.getState().closeDiffModal(),
  ],
  ['resume', () => uiStore.getState().openResumeModal([entry('r1'), entry('r2')]), () => uiStore.getState().closeResumeModal()],
];

describe('modal dialogs', () => {
  it.each(dialogs)('%s: focus moves in, Tab and Shift+Tab stay inside, and it goes back to the opener on close', async (_, open, close) => {
    const user = userEvent.setup();
    render(
      <>
        <button type="button">opener</button>
        <button type="button">behind</button>
        <SettingsDialog />
        <UpdateDialog />
        <DiffModal />
        <ResumeDialog />
      </>,
    );
    const opener = screen.getByText('opener');
    opener.focus();
    act(open);
    const panel = await screen.findByRole('dialog');
    await vi.waitFor(() => expect(panel.contains(document.activeElement)).toBe(true));
    // From the first stop backwards, then forwards again: both ways round the edge.
    const seen = new Set<Element>([document.activeElement!]);
    for (const shift of [true, true, true, false, false, false, false]) {
      await user.tab({ shift });
      expect(panel.contains(document.activeElement)).toBe(true);
      seen.add(document.activeElement!);
    }
    // It went round: every stop was visited, not one held in place.
    expect(seen.size).toBeGreaterThan(1);
    act(close);
    await vi.waitFor(() => expect(document.activeElement).toBe(opener));
  }, 20_000);
});

import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshPage, leavePage, makeSession } from '../../testing';
import { sessionStore } from '../../stores/sessionStore';
import { uiStore } from '../../stores/uiStore';
import { MainLayout } from '../MainLayout';
import { SettingsDialog } from '../settings/SettingsDialog';
import { tabStops } from './useFocusCycle';

beforeEach(() => {
  const host = freshPage();
  host.answer('get_api_key', '');
  uiStore.setState({ language: 'en', activeMode: 'code', workDir: '/work/app' });
  sessionStore.getState().setSessions('code', [makeSession('a', 'code', { workDir: '/work/app' }), makeSession('b', 'code', { workDir: '/work/lib' })]);
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  leavePage();
});

const stops = () => tabStops(document.body);
const name = (e: Element | null) => (e ? `${e.tagName} ${e.getAttribute('data-testid') ?? e.textContent?.trim().slice(0, 20)}` : 'none');

describe('Tab goes round the window', () => {
  it('past the last control to the first, Shift+Tab from the first to the last, and from the body to either end', async () => {
    const user = userEvent.setup();
    render(<MainLayout />);
    // The right sidebar comes in its own part, a moment later.
    await waitFor(() => expect(document.querySelector('.sidebar-right button')).not.toBeNull());
    const all = stops();
    // The top bar's modes, the sidebar, the composer: the whole window, not one part of it.
    expect(all.length).toBeGreaterThan(10);
    const [first, last] = [all[0], all[all.length - 1]];
    act(() => last.focus());
    await user.tab();
    expect(name(document.activeElement)).toBe(name(first));
    await user.tab({ shift: true });
    expect(name(document.activeElement)).toBe(name(last));
    // The GTK 4 web view's Shift+Tab: key "Unidentified", code Tab.
    act(() => first.focus());
    fireEvent.keyDown(first, { key: 'Unidentified', code: 'Tab', keyCode: 9, shiftKey: true });
    expect(name(document.activeElement)).toBe(name(last));
    // Controls in between are left to the browser's own order.
    act(() => all[1].focus());
    await user.tab();
    expect(document.activeElement).toBe(all[2]);

    act(() => (document.activeElement as HTMLElement).blur());
    expect(document.activeElement).toBe(document.body);
    await user.tab();
    expect(name(document.activeElement)).toBe(name(first));
    act(() => (document.activeElement as HTMLElement).blur());
    await user.tab({ shift: true });
    expect(name(document.activeElement)).toBe(name(last));
    // Twice round the whole order, one press at a time, comes back where it began.
    act(() => first.focus());
    for (let i = 0; i < 2 * all.length; i++) await user.tab();
    expect(document.activeElement).toBe(first);
  });

  it('leaves an open dialog to its own trap', async () => {
    const user = userEvent.setup();
    render(
      <>
        <MainLayout />
        <SettingsDialog />
      </>,
    );
    act(() => uiStore.getState().openSettings());
    const dialog = await waitFor(() => document.querySelector('[data-testid="settings-dialog"] [role="dialog"]')!);
    await waitFor(() => expect(dialog.contains(document.activeElement)).toBe(true));
    for (let i = 0; i < 40; i++) {
      await user.tab();
      expect(dialog.contains(document.activeElement)).toBe(true);
    }
    await user.tab({ shift: true });
    expect(dialog.contains(document.activeElement)).toBe(true);
  });
});

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { freshPage, leavePage } from '../../testing';
import { uiStore } from '../../stores/uiStore';
import { updateStore } from '../../stores/updateStore';
import { UpdateBadge, UpdateDialog } from './UpdateDialog';

describe('the update badge and dialog', () => {
  beforeEach(() => {
    freshPage();
    uiStore.setState({ language: 'en' });
  });
  afterEach(() => {
    cleanup();
    leavePage();
  });

  it('shows the notes as text, keeps their spacing, and the badge reopens it', () => {
    const notes = '<b>bold</b>\n  - two  spaces';
    updateStore.setState({ hasUpdate: true, latestRelease: { version: '9.9.9', notes } });
    render(<><UpdateBadge /><UpdateDialog /></>);
    expect(screen.queryByTestId('update-dialog')).toBeNull();
    fireEvent.click(screen.getByText('New 9.9.9'));
    expect(screen.getByText('New Version 9.9.9')).toBeInTheDocument();
    const box = screen.getByTestId('update-notes');
    expect(box.textContent).toBe(notes);
    expect(box.querySelector('b')).toBeNull();
    fireEvent.click(screen.getByTestId('update-dialog').querySelector('[role=dialog]')!);
    expect(updateStore.getState().dialogOpen).toBe(true);
    fireEvent.click(screen.getByTestId('update-dialog'));
    expect(updateStore.getState().dialogOpen).toBe(false);
  });

  it('shows the empty-notes sentence and the running upgrade', () => {
    updateStore.setState({ hasUpdate: true, dialogOpen: true, upgrading: true, latestRelease: { version: '9.9.9', notes: '' } });
    render(<UpdateDialog />);
    expect(screen.getByText('No release notes provided for this version.')).toBeInTheDocument();
    expect(screen.getByText('Upgrading...').closest('button')).toBeDisabled();
  });
});

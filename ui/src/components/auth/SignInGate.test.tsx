import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { freshPage, leavePage, type FakeHost } from '../../testing';
import { uiStore } from '../../stores/uiStore';
import { authStore, loadAuth } from '../../stores/authStore';
import { resetSignInGate, SignInGate } from './SignInGate';

describe('the sign-in gate', () => {
  let host: FakeHost;
  beforeEach(() => {
    host = freshPage();
    loadAuth();
    resetSignInGate();
    uiStore.setState({ language: 'en' });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.stubGlobal('fetch', vi.fn(async (url: string) => new Response(JSON.stringify(String(url).includes('/users') ? { id: '1', nickname: 'Ana' } : {}), { status: 200 })));
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    leavePage();
  });

  it('shows the sign-in card without a token, signs in through the callback, and shows errors', async () => {
    let token = '';
    host.answer('get_auth_token_for_env', () => token);
    render(<SignInGate />);
    expect(screen.getByText('Checking your sign-in status')).toBeInTheDocument();
    await screen.findByText('Sign in to Nalvo Desktop');
    expect(screen.queryByTestId('sign-in-error')).toBeNull();
    fireEvent.click(screen.getByText('Sign in in Browser'));
    await waitFor(() => expect(host.commands().some((c) => c.cmd === 'start_login_flow')).toBe(true));
    host.emit('auth:login-error', { message: 'port busy' });
    expect(await screen.findByText('Error: port busy')).toBeInTheDocument();
    fireEvent.click(screen.getByText('Sign in in Browser'));
    await waitFor(() => expect(host.commands().filter((c) => c.cmd === 'start_login_flow')).toHaveLength(2));
    token = 'fresh';
    host.emit('auth:login-callback', {});
    await waitFor(() => expect(screen.queryByTestId('sign-in-gate')).toBeNull());
    expect(authStore.getState().user?.nickname).toBe('Ana');
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { freshPage, leavePage, type FakeHost } from '../../testing';
import { uiStore } from '../../stores/uiStore';
import { authStore, loadAuth } from '../../stores/authStore';
import { errorHintKey, resetSignInGate, SignInGate } from './SignInGate';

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

  it('says in the interface language what to do about a missing keyring, and wraps the text between words', async () => {
    const keyring =
      'failed to persist login token: cannot protect the credential: the desktop keyring (Secret Service, org.freedesktop.secrets) cannot be reached: The name is not activatable';
    uiStore.setState({ language: 'zh' });
    render(<SignInGate />);
    await screen.findByText('登录 Nalvo Desktop');
    fireEvent.click(screen.getByText('在浏览器中登录'));
    await waitFor(() => expect(host.commands().some((c) => c.cmd === 'start_login_flow')).toBe(true));
    host.emit('auth:login-error', { message: keyring, kind: 'keyring' });
    const detail = await screen.findByText(`错误：${keyring}`);
    expect(detail.className).not.toMatch(/break-all/);
    expect(screen.getByTestId('sign-in-error-hint').textContent).toMatch(/Secret Service 密钥环.*解锁/);
  });

  // The hint follows the kind of the failure, never its words: a text that
  // speaks of the keyring without the host's kind gets none.
  it('gives no hint for words alone', async () => {
    render(<SignInGate />);
    await screen.findByText('Sign in to Nalvo Desktop');
    fireEvent.click(screen.getByText('Sign in in Browser'));
    await waitFor(() => expect(host.commands().some((c) => c.cmd === 'start_login_flow')).toBe(true));
    const words = 'the desktop keyring (Secret Service, org.freedesktop.secrets) timed out: load failed, must use https';
    host.emit('auth:login-error', { message: words });
    await screen.findByText(`Error: ${words}`);
    expect(screen.queryByTestId('sign-in-error-hint')).toBeNull();
  });

  it.each([
    ['keyring', 'auth.modal.hint.keyring'],
    ['unreachable', 'auth.modal.hint.unreachable'],
    ['https', 'auth.modal.hint.https'],
    ['browser', 'auth.modal.hint.browser'],
    [null, null],
  ] as const)('the hint for %s', (trouble, key) => expect(errorHintKey(trouble)).toBe(key));
});

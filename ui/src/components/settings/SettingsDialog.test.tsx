import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { freshPage, leavePage, type FakeHost } from '../../testing';
import { HostError } from '../../host';
import { uiStore } from '../../stores/uiStore';
import { updateStore } from '../../stores/updateStore';
import { SettingsDialog } from './SettingsDialog';

describe('the settings dialog', () => {
  let host: FakeHost;
  let storedKey: string;
  beforeEach(() => {
    host = freshPage();
    storedKey = 'sk-stored';
    host.answer('get_api_key', () => storedKey);
    host.answer('save_api_key', (a: Record<string, unknown>) => void (storedKey = String(a.key)));
    host.answer('plugin:app|version', '3.0.3-alpha.10');
    uiStore.setState({ language: 'en', settingsOpen: true, theme: 'light', showThinking: true, cuaMode: 'fast' });
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  afterEach(() => {
    cleanup();
    leavePage();
  });

  const sent = () => host.trace().filter((c) => c !== 'get_api_key' && !c.startsWith('plugin:') && c !== 'check_for_update');
  const keyField = () => screen.getByLabelText('API Key') as HTMLInputElement;
  const baseField = () => screen.getByLabelText('Base URL') as HTMLInputElement;

  it('Save stores trimmed values, the key only with the host, then sends the settings in order', async () => {
    localStorage.setItem('nalvo_base_url', 'old');
    render(<SettingsDialog />);
    await waitFor(() => expect(keyField().value).toBe('sk-stored'));
    fireEvent.change(keyField(), { target: { value: '  sk-new  ' } });
    fireEvent.change(baseField(), { target: { value: ' https://x.test/v1 ' } });
    fireEvent.click(screen.getByText('Auto-Allow Safe Tools'));
    fireEvent.click(screen.getByText('Bing'));
    host.clear();
    fireEvent.click(screen.getByText('Save'));
    await waitFor(() => expect(uiStore.getState().settingsOpen).toBe(false));
    expect(sent()).toEqual([
      'save_api_key',
      'set_config:apiKey=sk-new',
      'set_config:baseUrl=https://x.test/v1',
      'set_config:theme=light',
      'set_config:showThinking=true',
      'set_config:language=en',
      'set_config:cuaMode=fast',
      'set_config:permissionMode=ask',
      'set_config:autoSafeTools=true',
      'set_config:searchEngine=bing',
    ]);
    expect(storedKey).toBe('sk-new');
    expect(localStorage.getItem('nalvo_settings_base_url')).toBe('https://x.test/v1');
    expect(localStorage.getItem('nalvo_base_url')).toBeNull();
    expect(localStorage.getItem('nalvo_permission_level')).toBe('auto-safe');
    expect(localStorage.getItem('nalvo_search_engine')).toBe('bing');
    expect(Object.values({ ...localStorage })).not.toContain('sk-new');
  });

  it('an unknown stored level is written back unchanged and sent as ask without safe tools', async () => {
    localStorage.setItem('nalvo_permission_level', 'weird');
    localStorage.setItem('nalvo_search_engine', 'google');
    render(<SettingsDialog />);
    await waitFor(() => expect(keyField().value).toBe('sk-stored'));
    expect(screen.getByText('DuckDuckGo').closest('button')).toHaveAttribute('aria-pressed', 'true');
    host.clear();
    fireEvent.click(screen.getByText('Save'));
    await waitFor(() => expect(uiStore.getState().settingsOpen).toBe(false));
    expect(sent().slice(-3)).toEqual(['set_config:permissionMode=ask', 'set_config:autoSafeTools=false', 'set_config:searchEngine=duckduckgo']);
    expect(localStorage.getItem('nalvo_permission_level')).toBe('weird');
  });

  it('a failing setting stops the rest and the dialog still closes', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    host.answer('set_config', (a: Record<string, unknown>) => {
      if (a.key === 'theme') throw new Error('engine says no');
      return null;
    });
    render(<SettingsDialog />);
    await waitFor(() => expect(keyField().value).toBe('sk-stored'));
    host.clear();
    fireEvent.click(screen.getByText('Save'));
    await waitFor(() => expect(uiStore.getState().settingsOpen).toBe(false));
    expect(sent().at(-1)).toBe('set_config:theme=light');
  });

  it.each([
    ['en', 'The API key could not be saved, nothing was changed: keyring locked'],
    ['zh', 'API 密钥保存失败，设置未作更改：keyring locked'],
  ] as const)('a key the host refuses keeps the dialog open with the error, changing nothing (%s)', async (language, text) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    uiStore.setState({ language });
    host.answer('save_api_key', () => {
      throw 'keyring locked';
    });
    render(<SettingsDialog />);
    const field = () => document.getElementById('settings-api-key') as HTMLInputElement;
    await waitFor(() => expect(field().value).toBe('sk-stored'));
    fireEvent.change(field(), { target: { value: 'sk-new' } });
    host.clear();
    fireEvent.click(screen.getByText(language === 'zh' ? '保存' : 'Save'));
    expect(await screen.findByTestId('settings-save-error')).toHaveTextContent(text);
    expect(uiStore.getState().settingsOpen).toBe(true);
    expect(sent()).toEqual(['save_api_key']);
    expect(field().value).toBe('sk-new');
  });

  it('masks the key again at every opening, and the last error is gone', async () => {
    render(<SettingsDialog />);
    await waitFor(() => expect(keyField().value).toBe('sk-stored'));
    fireEvent.click(screen.getByTestId('settings-show-key'));
    expect(keyField().type).toBe('text');
    act(() => uiStore.getState().closeSettings());
    act(() => uiStore.getState().openSettings());
    await waitFor(() => expect(keyField().value).toBe('sk-stored'));
    expect(keyField().type).toBe('password');
    expect(screen.getByTestId('settings-show-key')).toHaveAttribute('aria-pressed', 'false');
  });

  it('Cancel keeps the at-once settings and drops the key; the reset is sent at once', async () => {
    render(<SettingsDialog />);
    await waitFor(() => expect(keyField().value).toBe('sk-stored'));
    fireEvent.change(keyField(), { target: { value: 'sk-dropped' } });
    fireEvent.click(screen.getByText('Dark'));
    fireEvent.click(screen.getByText('Trust All Tools'));
    fireEvent.click(screen.getByText('中文'));
    fireEvent.click(screen.getByText('将所有“始终允许”的权限恢复为默认'));
    expect(host.trace()).toContain('set_config:language=zh');
    expect(host.trace()).toContain('set_config:resetPermissions=true');
    expect(screen.getByText('请求授权').closest('button')).toHaveAttribute('aria-pressed', 'true');
    fireEvent.click(screen.getByText('取消'));
    expect(uiStore.getState()).toMatchObject({ settingsOpen: false, theme: 'dark', language: 'zh' });
    expect(storedKey).toBe('sk-stored');
    expect(localStorage.getItem('nalvo_permission_level')).toBeNull();
  });

  it('Test API: the fill-in message, success, and the host error', async () => {
    localStorage.setItem('nalvo_selected_model', 'm1');
    render(<SettingsDialog />);
    await waitFor(() => expect(keyField().value).toBe('sk-stored'));
    fireEvent.change(keyField(), { target: { value: '   ' } });
    fireEvent.click(screen.getByText('Test API'));
    expect(await screen.findByText('Please enter both the API key and Base URL first.')).toBeInTheDocument();
    expect(host.trace()).not.toContain('test_api');

    fireEvent.change(keyField(), { target: { value: ' k ' } });
    fireEvent.click(screen.getByText('Test API'));
    expect(await screen.findByText('Connection succeeded')).toHaveAttribute('data-kind', 'success');
    expect(host.commands().find((c) => c.cmd === 'test_api')?.args).toEqual({ apiKey: 'k', baseUrl: 'https://api.nalvo.example/v1', model: 'm1' });

    host.answer('test_api', () => { throw new Error('401 bad key'); });
    fireEvent.click(screen.getByText('Test API'));
    expect(await screen.findByText('Connection failed: 401 bad key')).toHaveAttribute('data-kind', 'error');

    // The host's address rule is shown in the interface's language, told by its kind.
    const httpsOnly = 'The Base URL must use https (plain http only for 127.0.0.1, [::1] or localhost). Please check your Base URL in Settings.';
    host.answer('test_api', () => {
      throw new HostError(httpsOnly, 'insecure_address');
    });
    fireEvent.click(screen.getByText('Test API'));
    expect(await screen.findByText(/^This Base URL is refused/)).toHaveAttribute('data-kind', 'error');
    // The same words of another kind are only the connection's failure.
    host.answer('test_api', () => {
      throw new HostError(httpsOnly, 'failed');
    });
    fireEvent.click(screen.getByText('Test API'));
    expect(await screen.findByText(`Connection failed: ${httpsOnly}`)).toHaveAttribute('data-kind', 'error');
  });

  it('the version row and the update button', async () => {
    render(<SettingsDialog />);
    expect(await screen.findByText('v3.0.3-alpha.10')).toBeInTheDocument();
    host.clear();
    await waitFor(() => expect(updateStore.getState().checkedThisRun).toBe(true));
    await waitFor(() => expect(updateStore.getState().checking).toBe(false));
    fireEvent.click(screen.getByText('Check for Updates'));
    await waitFor(() => expect(host.trace()).toContain('check_for_update'));
    updateStore.setState({ hasUpdate: true, latestRelease: { version: '9.9.9', notes: '' } });
    expect(await screen.findByText('New version found')).toBeInTheDocument();
    fireEvent.click(screen.getByText('Upgrade & Restart'));
    await waitFor(() => expect(host.trace()).toContain('install_update_and_restart'));
  });
});

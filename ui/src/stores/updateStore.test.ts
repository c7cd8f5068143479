import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshPage, leavePage, type FakeHost } from '../testing';
import { uiStore } from './uiStore';
import { compareVersions, readIgnoredVersions, readRelease, updateStore, UPDATE_STORAGE_KEY } from './updateStore';

describe('compareVersions', () => {
  const current = '3.0.3-alpha.10';
  it.each(['3.0.3-alpha.11', '3.0.3-alpha.10.1', '3.0.3-alpha10', '3.0.3-beta', '3.0.3', 'v3.0.4', '3.1'])('%s is newer than the current', (v) => {
    expect(compareVersions(v, current)).toBeGreaterThan(0);
  });
  it.each(['3.0.3-alpha.9', '3.0.3-alpha', '3.0.3-1', '3.0.3-ALPHA.11', '3.0.3-alpha.10'])('%s is not newer than the current', (v) => {
    expect(compareVersions(v, current)).toBeLessThanOrEqual(0);
  });
  it.each([
    ['3.0.3-alpha10', '3.0.3-alpha9', -1],
    ['3.0.3+7', '3.0.3', 0],
    ['3.0.3.1', '3.0.3', 0],
    [' V1.2.3 ', '1.2.3', 0],
    ['1.x.2', '1.0.2', 0],
    ['0.0.1', '0.0.0', 1],
    ['1.0.0-rc.99999999999999999999', '1.0.0-rc.99999999999999999998', 1],
    ['1.0.0-a-b', '1.0.0-a', 1],
  ])('%s against %s', (a, b, sign) => {
    expect(Math.sign(compareVersions(a, b))).toBe(sign);
  });
});

describe('readRelease', () => {
  it('takes the first non-empty name of each member, trimmed', () => {
    expect(readRelease({ version: ' ', releaseVersion: ' 9.9.9 ', content: 'notes', artifact_path: ' a.exe ' })).toEqual({ version: '9.9.9', notes: 'notes', artifactPath: 'a.exe' });
    expect(readRelease({ version: '1.0.0', notes: '', artifactPath: null })).toEqual({ version: '1.0.0', notes: '' });
  });
  it('is null without a version', () => {
    expect(readRelease(null)).toBeNull();
    expect(readRelease({ notes: 'x' })).toBeNull();
    expect(readRelease('9.9.9')).toBeNull();
  });
});

describe('the update store', () => {
  let host: FakeHost;
  beforeEach(() => {
    host = freshPage();
    host.answer('plugin:app|version', '3.0.3-alpha.10');
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(leavePage);

  it('checks once per start and opens the dialog for a newer release', async () => {
    host.answer('check_for_update', { version: '9.9.9', notes: 'fixes', artifactPath: null });
    await updateStore.getState().runStartupCheck();
    await updateStore.getState().runStartupCheck();
    const s = updateStore.getState();
    expect(host.trace().filter((c) => c === 'check_for_update')).toHaveLength(1);
    expect(s).toMatchObject({ hasUpdate: true, dialogOpen: true, checking: false, currentVersion: '3.0.3-alpha.10' });
    expect(s.latestRelease?.version).toBe('9.9.9');
  });

  it('shows nothing for an older release, a null answer or a failed check', async () => {
    for (const reply of [{ version: '3.0.2' }, null, () => { throw new Error('down'); }]) {
      host = freshPage();
      host.answer('plugin:app|version', '3.0.3-alpha.10');
      host.answer('check_for_update', reply);
      await updateStore.getState().runStartupCheck();
      expect(updateStore.getState()).toMatchObject({ hasUpdate: false, dialogOpen: false, latestRelease: null });
    }
  });

  it('a failed version query makes any release above 0.0.0 newer', async () => {
    host.answer('plugin:app|version', () => { throw new Error('no'); });
    host.answer('check_for_update', { version: '0.0.1' });
    await updateStore.getState().runStartupCheck();
    expect(updateStore.getState()).toMatchObject({ hasUpdate: true, currentVersion: '0.0.0' });
  });

  it('an ignored version keeps the badge but not the dialog, after a reload too', async () => {
    host.answer('check_for_update', { version: '9.9.9' });
    await updateStore.getState().runStartupCheck();
    updateStore.getState().ignoreThisVersion();
    expect(JSON.parse(localStorage.getItem(UPDATE_STORAGE_KEY)!)).toEqual({ ignoredVersions: ['9.9.9'] });
    // A new start: only the record survives.
    updateStore.setState({ checkedThisRun: false, hasUpdate: false, latestRelease: null, dialogOpen: false, ignoredVersions: readIgnoredVersions() });
    await updateStore.getState().runStartupCheck();
    expect(updateStore.getState()).toMatchObject({ hasUpdate: true, dialogOpen: false });
    updateStore.getState().openDialog();
    expect(updateStore.getState().dialogOpen).toBe(true);
  });

  it('reads a damaged ignore record as empty and drops non-texts', () => {
    localStorage.setItem(UPDATE_STORAGE_KEY, '{bad');
    expect(readIgnoredVersions()).toEqual([]);
    localStorage.setItem(UPDATE_STORAGE_KEY, JSON.stringify({ ignoredVersions: ['1.0', 2, null, '2.0'] }));
    expect(readIgnoredVersions()).toEqual(['1.0', '2.0']);
    localStorage.setItem(UPDATE_STORAGE_KEY, JSON.stringify({ ignoredVersions: 'x' }));
    expect(readIgnoredVersions()).toEqual([]);
  });

  it('checkNow leaves the dialog as it was and runs even after the start-up check', async () => {
    host.answer('check_for_update', { version: '9.9.9' });
    await updateStore.getState().checkNow();
    expect(updateStore.getState()).toMatchObject({ hasUpdate: true, dialogOpen: false, checkedThisRun: true });
    await updateStore.getState().runStartupCheck();
    expect(host.trace().filter((c) => c === 'check_for_update')).toHaveLength(1);
  });

  it('a failed upgrade keeps the dialog open with a localised alert; a second click meanwhile does nothing', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    let fail: (e: unknown) => void = () => {};
    host.answer('install_update_and_restart', () => new Promise((_, reject) => (fail = reject)));
    updateStore.setState({ latestRelease: { version: '9.9.9', notes: '' }, hasUpdate: true });
    const first = updateStore.getState().startUpgrade();
    await updateStore.getState().startUpgrade();
    await Promise.resolve();
    expect(host.commands().filter((c) => c.cmd === 'install_update_and_restart')).toEqual([{ cmd: 'install_update_and_restart', args: { artifactPath: null } }]);
    uiStore.setState({ language: 'en' });
    fail('installer missing');
    await first;
    expect(alert).toHaveBeenCalledWith('Upgrade failed: installer missing');
    expect(updateStore.getState()).toMatchObject({ upgrading: false, dialogOpen: true });

    uiStore.setState({ language: 'zh' });
    host.answer('install_update_and_restart', () => { throw new Error(''); });
    await updateStore.getState().startUpgrade();
    expect(alert).toHaveBeenLastCalledWith('升级失败：请检查安装包路径和权限后重试。');
  });

  it('a successful upgrade request closes the dialog and sends the artifact path', async () => {
    updateStore.setState({ latestRelease: { version: '9.9.9', notes: '', artifactPath: 'a.exe' }, hasUpdate: true, dialogOpen: true });
    await updateStore.getState().startUpgrade();
    expect(host.commands().at(-1)).toEqual({ cmd: 'install_update_and_restart', args: { artifactPath: 'a.exe' } });
    expect(updateStore.getState().dialogOpen).toBe(false);
  });
});

import { useEffect } from 'react';
import type { Theme } from '../stores/types';
import { MainLayout } from './MainLayout';
import { DiffView, SettingsDialog, SignInGate, UpdateDialog } from './slots';
import { useUIStore } from '../hooks/stores';
import { useSidecar } from '../hooks/useSidecar';

const DARK_QUERY = '(prefers-color-scheme: dark)';

export function isDark(theme: Theme, systemDark: boolean): boolean {
  return theme === 'dark' || (theme === 'system' && systemDark);
}

/** The class "dark" on the root element follows the theme and, for "system", the system's preference. */
function useThemeRule() {
  const theme = useUIStore((s) => s.theme);
  useEffect(() => {
    const media = typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : null;
    const apply = () => document.documentElement.classList.toggle('dark', isDark(theme, !!media?.matches));
    apply();
    media?.addEventListener('change', apply);
    return () => media?.removeEventListener('change', apply);
  }, [theme]);
}

export function AppRoot() {
  useThemeRule();
  useSidecar();
  return (
    <>
      <MainLayout />
      <DiffView />
      <SettingsDialog />
      <UpdateDialog />
      <SignInGate />
    </>
  );
}

import { useEffect } from 'react';
import type { Theme } from '../stores/types';
import { MainLayout } from './MainLayout';
import { LazyPart } from './common/LazyPart';
import { settingsPart } from './lazyParts';
import { DiffModal } from './DiffModal';
import { MarkdownStackProvider } from './markdown/markdownLoader';
import { MarkdownWarmUp } from './markdown/MarkdownWarmUp';
import { SignInGate } from './auth/SignInGate';
import { UpdateDialog } from './update/UpdateDialog';
import { appShortcuts } from './auth/appShortcuts';
import { updateStore } from '../stores/updateStore';
import { useUIStore } from '../hooks/stores';
import { useSidecar } from '../hooks/useSidecar';
import { TextsLanguage } from '../hooks/useTexts';
import { showLanguage, showTheme } from './common/lookByView';

const DARK_QUERY = '(prefers-color-scheme: dark)';

export function isDark(theme: Theme, systemDark: boolean): boolean {
  return theme === 'dark' || (theme === 'system' && systemDark);
}

/** The class "dark" on the root element follows the theme and, for "system", the system's preference. */
function useThemeRule() {
  const theme = useUIStore((s) => s.theme);
  useEffect(() => {
    const media = typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : null;
    const apply = () => showTheme(isDark(theme, !!media?.matches));
    apply();
    media?.addEventListener('change', apply);
    return () => media?.removeEventListener('change', apply);
  }, [theme]);
}

/** The interface's language tag (on body, see showLanguage), so that text is shaped and its fonts chosen for its language. */
export const languageTag = (language: string) => (language === 'en' ? 'en' : 'zh-CN');

function useLanguageRule() {
  const language = useUIStore((s) => s.language);
  useEffect(() => {
    showLanguage(languageTag(language));
  }, [language]);
}

export function AppRoot() {
  useThemeRule();
  useLanguageRule();
  useSidecar();
  useEffect(() => {
    void updateStore.getState().runStartupCheck();
  }, []);
  return (
    <TextsLanguage>
      <MarkdownStackProvider>
        <MainLayout shortcuts={appShortcuts} />
        <DiffModal />
        <LazyPart part={settingsPart}>{(m) => <m.SettingsDialog />}</LazyPart>
        <UpdateDialog />
        <SignInGate />
        <MarkdownWarmUp />
      </MarkdownStackProvider>
    </TextsLanguage>
  );
}

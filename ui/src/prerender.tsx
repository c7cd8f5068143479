import { renderToString } from 'react-dom/server';
import { isMac } from './components/TopBar';
import { firstScreen } from './firstScreen';
import { interfaceTexts } from './i18n';
import { loadAuth } from './stores/authStore';
import { uiStore } from './stores/uiStore';

/** The first screen of a start with nothing stored, the language of its text, and whether it is the Mac's. */
export function renderFirstScreen(): { markup: string; language: string; languages: string[]; mac: boolean } {
  loadAuth();
  const markup = renderToString(firstScreen());
  return { markup, language: uiStore.getState().language, languages: Object.keys(interfaceTexts), mac: isMac() };
}

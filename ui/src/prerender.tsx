import { renderToString } from 'react-dom/server';
import { firstScreen } from './firstScreen';
import { interfaceTexts } from './i18n';
import { loadAuth } from './stores/authStore';
import { uiStore } from './stores/uiStore';

/** The first screen of a start with nothing stored, and the language of its text. */
export function renderFirstScreen(): { markup: string; language: string; languages: string[] } {
  loadAuth();
  const markup = renderToString(firstScreen());
  return { markup, language: uiStore.getState().language, languages: Object.keys(interfaceTexts) };
}

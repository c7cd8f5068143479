// Texts for code outside views, in the language the UI store holds now.
import { lookupText, type TextKey } from '../i18n';
import { uiStore } from './uiStore';

/** One text in the language current now, placeholders left as they are. */
export function textFor(key: TextKey): string {
  return lookupText(uiStore.getState().language, key);
}

/** Picks the Chinese or the English one of a text pair that lives outside the table. */
export function pickText(zhText: string, enText: string, language = uiStore.getState().language): string {
  return language === 'zh' ? zhText : enText;
}

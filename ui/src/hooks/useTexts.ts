import { useCallback } from 'react';
import { fillPlaceholders, lookupText, type Lookup } from '../i18n';
import { useUIStore } from './stores';

/** A lookup bound to the current language; the calling view redraws when the language changes. */
export function useTexts(): Lookup {
  const language = useUIStore((s) => s.language);
  return useCallback<Lookup>((key, values) => fillPlaceholders(lookupText(language, key), values), [language]);
}

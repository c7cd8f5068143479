import { createContext, createElement, useCallback, useContext, useDeferredValue, type ReactNode } from 'react';
import { fillPlaceholders, lookupText, type Language, type Lookup } from '../i18n';
import { useUIStore } from './stores';

/**
 * The language the views are drawn in, behind the one chosen: a long
 * conversation draws a text in each of its links, code blocks and cards,
 * and drawn all at once on a change of language it held the window's input
 * for seconds. Drawn as a transition, the change yields to the user's keys.
 */
const DrawnLanguage = createContext<Language | null>(null);

export function TextsLanguage({ children }: { children: ReactNode }) {
  const language = useDeferredValue(useUIStore((s) => s.language));
  return createElement(DrawnLanguage.Provider, { value: language }, children);
}

/** A lookup bound to the current language; the calling view redraws when the language changes. */
export function useTexts(): Lookup {
  const drawn = useContext(DrawnLanguage);
  // Outside the root's provider (a view on its own), the store's language at once.
  const own = useUIStore((s) => (drawn === null ? s.language : null));
  const language = (drawn ?? own)!;
  return useCallback<Lookup>((key, values) => fillPlaceholders(lookupText(language, key), values), [language]);
}

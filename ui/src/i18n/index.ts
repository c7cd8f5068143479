// The text tables and their lookup: no store and no view framework, so every layer may use it.
import { en, zh, type TextKey } from './texts';

export type { TextKey };

export type Language = 'zh' | 'en';

export const interfaceTexts: Record<Language, Record<string, string>> = { zh, en };

export type TextValues = Record<string, string | number | boolean | null | undefined>;
export type Lookup = (key: TextKey, values?: TextValues) => string;

/** The text of the language, else the English one, else the key itself. */
export function lookupText(language: string, key: string): string {
  const own = (interfaceTexts as Record<string, Record<string, string>>)[language];
  if (own && Object.prototype.hasOwnProperty.call(own, key)) return own[key];
  if (Object.prototype.hasOwnProperty.call(en, key)) return (en as Record<string, string>)[key];
  return key;
}

/**
 * Fills "{name}" placeholders in one pass over the template: an inserted value
 * is never scanned again, so a value holding "{count}" stays as written.
 */
export function fillPlaceholders(template: string, values?: TextValues): string {
  if (!values) return template;
  return template.replace(/\{([^{}]+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) && values[name] !== undefined ? String(values[name]) : whole,
  );
}

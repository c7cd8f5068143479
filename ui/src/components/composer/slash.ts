// The slash branch of the input: when a text opens the command palette. What
// the palette's entries do when chosen belongs here too.
import type { Mode } from '../../stores/types';

/** Palette rule for a text that comes in whole (a draft): "/word" outside "cua". */
export function paletteFor(text: string, mode: Mode): { paletteVisible: boolean; paletteQuery: string } {
  if (mode !== 'cua' && text.startsWith('/') && !text.includes('\n')) return { paletteVisible: true, paletteQuery: text.slice(1) };
  return { paletteVisible: false, paletteQuery: '' };
}

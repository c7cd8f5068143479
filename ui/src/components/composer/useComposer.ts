import { useStore } from 'zustand';
import { composerStore, type ComposerState } from '../../stores/composerStore';

/** The composer's state for a view; redraws when the selected value changes. */
export const useComposer = <U>(selector: (s: ComposerState) => U) => useStore(composerStore, selector);

import { lazyModule } from '../../hooks/lazyModule';

/** The Markdown stack; until it is loaded, texts are shown as plain text. */
export const markdownStack = lazyModule(() => import('./markdownStack'));

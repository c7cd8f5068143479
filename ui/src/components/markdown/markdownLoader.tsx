import { createContext, useContext, type ReactNode } from 'react';
import { Fragment, jsx, jsxs } from 'react/jsx-runtime';
import { lazyModule } from '../../hooks/lazyModule';

/**
 * The Markdown stack, what parsed Markdown is drawn with: hast to React
 * elements (the parser itself runs in the Markdown worker). Until it is
 * loaded, texts are shown as plain text.
 */
export const markdownStack = lazyModule(async () => ({ toJsxRuntime: (await import('hast-util-to-jsx-runtime')).toJsxRuntime, Fragment, jsx, jsxs }));

type Stack = NonNullable<ReturnType<typeof markdownStack.get>>;

// One subscription for the window rather than one per block: a context
// reaches every block through the memoised lists when the stack comes.
const StackContext = createContext<Stack | null>(null);

/** Fetches the stack once the first frame is drawn and hands it to the texts below. */
export function MarkdownStackProvider({ children }: { children: ReactNode }) {
  return <StackContext.Provider value={markdownStack.use()}>{children}</StackContext.Provider>;
}

/** The stack for a text: from the provider, or the loaded one where there is none. */
export function useMarkdownStack(): Stack | null {
  return useContext(StackContext) ?? markdownStack.get();
}

// What the page draws parsed Markdown with: hast to React elements. The
// parser itself runs in the Markdown worker.
import { toJsxRuntime } from 'hast-util-to-jsx-runtime';
import { Fragment, jsx, jsxs } from 'react/jsx-runtime';

export { toJsxRuntime, Fragment, jsx, jsxs };

// What the page imports as "react": the small compatible runtime, with its
// DOM events named as React names them.
import './reactEvents';

export * from 'preact/compat';
export { default } from 'preact/compat';

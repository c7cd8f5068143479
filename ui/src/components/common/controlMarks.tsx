// Direction controls and other control characters are invisible, yet they
// reorder or hide what is shown: a command can read as something it is not.
// Wherever text from the engine, a tool or a file is drawn, each one is shown
// as a small mark naming its code point. Line feeds and tabs are layout, and
// so is a carriage return that ends a line.
import type { ReactNode } from 'react';

const CONTROLS = /\r(?!\n)|[\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F-\u009F\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;
const HAS_CONTROL = new RegExp(CONTROLS.source);

export const hasControls = (text: string) => HAS_CONTROL.test(text);

/** The name a control character is shown by: "U+202E". */
export const controlName = (c: string) => 'U+' + c.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0');

export function ControlMark({ char }: { char: string }) {
  const name = controlName(char);
  return (
    <span className="control-mark" title={name} data-control={name}>
      {name}
    </span>
  );
}

/** The text with every control character drawn as a mark; the text itself when it has none. */
export function showControls(text: string): ReactNode {
  if (!hasControls(text)) return text;
  const out: ReactNode[] = [];
  let last = 0;
  for (const m of text.matchAll(CONTROLS)) {
    if (m.index > last) out.push(text.slice(last, m.index));
    out.push(<ControlMark key={m.index} char={m[0]} />);
    last = m.index + 1;
  }
  if (last < text.length) out.push(text.slice(last));
  return out;
}

/** For attributes, which hold no elements: each control written as "[U+202E]". */
export const markControls = (text: string) => (hasControls(text) ? text.replace(CONTROLS, (c) => `[${controlName(c)}]`) : text);

interface HastText {
  type: 'text';
  value: string;
}
interface HastElement {
  type: 'element';
  tagName: string;
  properties: Record<string, unknown>;
  children: HastNode[];
}
type HastNode = HastText | HastElement | { type: string; children?: HastNode[] };

const markElement = (c: string): HastElement => {
  const name = controlName(c);
  return { type: 'element', tagName: 'span', properties: { className: ['control-mark'], title: name, dataControl: name }, children: [{ type: 'text', value: name }] };
};

function splitText(node: HastText): HastNode[] {
  const out: HastNode[] = [];
  let last = 0;
  for (const m of node.value.matchAll(CONTROLS)) {
    if (m.index > last) out.push({ type: 'text', value: node.value.slice(last, m.index) });
    out.push(markElement(m[0]));
    last = m.index + 1;
  }
  if (last < node.value.length) out.push({ type: 'text', value: node.value.slice(last) });
  return out;
}

/**
 * A rehype plugin for answer text: marks the controls in its text. Code is
 * left to the code components, which mark their own text. Ordinary
 * right-to-left text has no controls and is left as it is.
 */
export function rehypeControlMarks() {
  const walk = (node: HastNode) => {
    const children = (node as { children?: HastNode[] }).children;
    if (!children) return;
    for (let i = 0; i < children.length; i++) {
      const child = children[i];
      if (child.type === 'text' && hasControls((child as HastText).value)) {
        const parts = splitText(child as HastText);
        children.splice(i, 1, ...parts);
        i += parts.length - 1;
      } else if (child.type === 'element' && (child as HastElement).tagName !== 'code') {
        walk(child);
      }
    }
  };
  return (tree: HastNode) => walk(tree);
}

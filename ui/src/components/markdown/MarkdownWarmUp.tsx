import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { afterPaint } from '../../hooks/lazyModule';
import { useMarkdownStack } from './markdownLoader';
import { TextMarkdown } from './Markdown';

// What an answer is drawn with: its fonts at each size and weight, the
// parser's paths for inline marks, lists, tables and quotes, the code block.
const SAMPLE = [
  'A paragraph with **bold**, *emphasis*, `code` and a [link](https://example.com), 0123456789.',
  '## A heading',
  '- an item\n- another item\n\n1. first\n2. second',
  '> a quote',
  '```js\nconst v = 1;\n```',
  '| key | value |\n|---|---|\n| a | 1 |',
].join('\n\n');

/**
 * Draws a sample answer once, unseen, as soon as the Markdown stack has come,
 * and removes it once drawn, after the next frame. It also gives the Markdown
 * worker its first parse. The first answer's first frames
 * otherwise pay for it: the parser's first run, and every font that the web
 * view looks up the first time a size or weight is laid out, which took the
 * window 40 ms and more in one frame as a turn started.
 */
export function MarkdownWarmUp() {
  const stack = useMarkdownStack();
  const [phase, setPhase] = useState<'wait' | 'draw' | 'done'>('wait');
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!stack || phase !== 'wait') return;
    let live = true;
    afterPaint(() => live && setPhase('draw'));
    return () => {
      live = false;
    };
  }, [stack, phase]);
  useLayoutEffect(() => {
    if (phase !== 'draw') return;
    let live = true;
    // Once the worker has parsed it and it is drawn: laid out now, in this task, not in the first frame of a turn.
    const check = () => {
      if (!live) return;
      if (box.current?.querySelector('[data-md-pending]')) {
        setTimeout(check, 16);
        return;
      }
      void box.current?.offsetHeight;
      afterPaint(() => live && setPhase('done'));
    };
    check();
    return () => {
      live = false;
    };
  }, [phase]);
  if (phase !== 'draw') return null;
  return (
    <div ref={box} className="message-warm-up" aria-hidden="true" inert>
      <div className="message-content">
        <TextMarkdown text={SAMPLE} idPrefix="warm-up-" />
      </div>
    </div>
  );
}

// The Markdown worker: parses the page's answers off its thread. Each text
// is worked on in slices; between slices newer text is taken first, so a
// streaming answer is parsed from its newest text, never from each frame.
import { MarkdownDoc } from './markdownParse';
import { serveMarkdown } from './markdownServe';

serveMarkdown(
  (handler) => {
    self.onmessage = (e: MessageEvent) => handler(e.data);
  },
  (msg) => self.postMessage(msg),
  () => new MarkdownDoc(),
);

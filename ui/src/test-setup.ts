import '@testing-library/jest-dom/vitest';
import { diffPart, palettePart, resumePart, rightSidebarPart, settingsPart } from './components/lazyParts';
import { markdownStack } from './components/markdown/markdownLoader';
import { fakeWorker } from './testing/markdownWorker';

// Tests draw the window as it is once its later parts have come.
await Promise.all([markdownStack, diffPart, palettePart, resumePart, rightSidebarPart, settingsPart].map((p) => p.load()));

// happy-dom has no workers: the page's Markdown worker is the worker module
// itself, run in the page a task away.
globalThis.Worker = function Worker() {
  return fakeWorker();
} as unknown as typeof Worker;

import '@testing-library/jest-dom/vitest';
import 'fake-indexeddb/auto';
import { diffPart, palettePart, resumePart, rightSidebarPart, settingsPart } from './components/lazyParts';
import { markdownStack } from './components/messages/markdownLoader';

// Tests draw the window as it is once its later parts have come.
await Promise.all([markdownStack, diffPart, palettePart, resumePart, rightSidebarPart, settingsPart].map((p) => p.load()));

import '@testing-library/jest-dom/vitest';
import 'fake-indexeddb/auto';
import { configure } from '@testing-library/react';
import { palettePart, resumePart, rightSidebarPart, settingsPart } from './components/lazyParts';
import { markdownStack } from './components/messages/markdownLoader';

// waitFor and findBy wait on states: their deadline only ends a wait for one
// that never comes, and a busy 2-core machine takes seconds to reach many.
configure({ asyncUtilTimeout: 30_000 });

// Tests draw the window as it is once its later parts have come.
await Promise.all([markdownStack, palettePart, resumePart, rightSidebarPart, settingsPart].map((p) => p.load()));

// The test document lays nothing out, and its IntersectionObserver never
// reports: without one, every part of a message counts as near the view and
// is drawn. Tests of drawing by view put in an observer of their own.
delete (globalThis as { IntersectionObserver?: unknown }).IntersectionObserver;

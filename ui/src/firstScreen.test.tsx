import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from '@testing-library/react';
import { renderToString } from 'react-dom/server';
import { hydrateRoot, type Root } from 'react-dom/client';
import { freshPage, leavePage } from './testing';
import { loadAuth } from './stores/authStore';
import { resetSignInGate } from './components/auth/SignInGate';
import { firstScreen } from './firstScreen';

// index.html carries the first screen drawn at build time; the script takes it
// over only if its own first render is the same, node for node.
describe('the drawn first screen', () => {
  let root: Root | null = null;
  let container: HTMLElement;
  beforeEach(() => {
    freshPage();
    resetSignInGate();
    container = document.createElement('div');
    document.body.appendChild(container);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.stubGlobal('fetch', vi.fn(async () => new Response('{}', { status: 404 })));
  });
  afterEach(() => {
    act(() => root?.unmount());
    root = null;
    container.remove();
    vi.unstubAllGlobals();
    leavePage();
  });

  // The second case proves the check: markup that differs is caught.
  it.each([
    ['as drawn', (markup: string) => markup, false],
    ['with a changed text', (markup: string) => markup.replace('正在检查登录状态', 'something else'), true],
  ])('is hydrated %s on a start with nothing stored', async (_name, change, mismatch) => {
    loadAuth();
    const markup = renderToString(firstScreen());
    expect(markup).toContain('data-phase="checking"');
    expect(markup).toContain('正在检查登录状态');
    container.innerHTML = change(markup);
    const input = container.querySelector('[data-testid="composer-input"]');
    const mismatches: unknown[] = [];
    vi.spyOn(console, 'error').mockImplementation((...a) => mismatches.push(a));
    await act(async () => {
      root = hydrateRoot(container, firstScreen(), { onRecoverableError: (e) => mismatches.push(e) });
    });
    expect(mismatches.length > 0).toBe(mismatch);
    // Taken over, the nodes are the drawn ones.
    expect(container.querySelector('[data-testid="composer-input"]') === input).toBe(!mismatch);
  });
});

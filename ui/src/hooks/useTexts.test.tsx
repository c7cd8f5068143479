// A change of language is drawn as a transition: a key the user presses
// meanwhile is drawn first, and every text then comes in the new language.
import { act, cleanup, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { flushSync } from 'react-dom';
import { afterEach, expect, it } from 'vitest';
import { TextsLanguage, useTexts } from './useTexts';
import { uiStore } from '../stores/uiStore';

afterEach(() => {
  cleanup();
  act(() => uiStore.getState().setLanguage('zh'));
});

function Note({ n }: { n: number }) {
  const t = useTexts();
  return <span data-testid="note">{`${t('markdown.drawing')} ${n}`}</span>;
}

let typed: (s: string) => void = () => {};
function Composer() {
  const [text, setText] = useState('');
  typed = setText;
  return <span data-testid="composer">{text}</span>;
}

it('draws a key typed during a change of language before the texts in the new language, then all of them', async () => {
  act(() => uiStore.getState().setLanguage('zh'));
  render(
    <TextsLanguage>
      <Composer />
      {Array.from({ length: 200 }, (_, i) => (
        <Note key={i} n={i} />
      ))}
    </TextsLanguage>,
  );
  const notes = () => new Set(screen.getAllByTestId('note').map((n) => n.textContent!.split(' ')[0]));
  expect(notes()).toEqual(new Set(['正在绘制…']));
  // The language changes, and a key comes before anything is drawn for it.
  uiStore.getState().setLanguage('en');
  flushSync(() => typed('a'));
  expect(screen.getByTestId('composer').textContent).toBe('a');
  expect(notes()).toEqual(new Set(['正在绘制…']));
  await act(async () => {});
  expect(notes()).toEqual(new Set(['Drawing…']));
});

it('a view drawn on its own follows the store at once', () => {
  render(<Note n={1} />);
  act(() => uiStore.getState().setLanguage('en'));
  expect(screen.getByTestId('note').textContent).toBe('Drawing… 1');
});

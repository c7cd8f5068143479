import { act, cleanup, render } from '@testing-library/react';
import { useRef } from 'react';
import { afterEach, expect, it } from 'vitest';
import { HELD_ATTR } from '../markdown/nearView';
import { useSettled } from './useSettled';

afterEach(cleanup);

const frames = (n: number) => act(async () => {
  for (let i = 0; i < n; i++) await new Promise((r) => requestAnimationFrame(() => r(null)));
});

function List({ marks }: { marks: Record<string, string>[] }) {
  const ref = useRef<HTMLDivElement>(null);
  useSettled(ref, 's1');
  return (
    <div ref={ref} data-testid="list">
      {marks.map((m, i) => (
        <div key={i} {...m} />
      ))}
    </div>
  );
}

it.each<[string, Record<string, string>[], boolean]>([
  ['everything drawn', [{}], true],
  // Drawn ahead later, inside a message that skips its layout meanwhile.
  ['a part held far off, not asked for', [{}, { [HELD_ATTR]: '' }], true],
  ['a part near the view still drawing', [{}, { [HELD_ATTR]: '', 'data-md-pending': '' }], false],
  ['a text waiting for its parse', [{ 'data-md-pending': '' }], false],
])('the list skips off-screen messages once settled: %s', async (_, marks, settled) => {
  const { getByTestId } = render(<List marks={marks} />);
  await frames(4);
  expect(getByTestId('list').hasAttribute('data-settled')).toBe(settled);
});

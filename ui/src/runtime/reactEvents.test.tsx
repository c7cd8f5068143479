import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

afterEach(cleanup);

const fire = (el: Element, type: string, value?: string) => {
  if (value !== undefined) (el as HTMLInputElement).value = value;
  el.dispatchEvent(new Event(type, { bubbles: true }));
};

describe('onChange on a text field', () => {
  it.each(['input', 'textarea'] as const)('%s: each typed value once, a "change" only with a value no input reported', (tag) => {
    const seen: string[] = [];
    const Tag = tag;
    const { container } = render(<Tag onChange={(e) => seen.push((e.target as HTMLInputElement).value)} />);
    const el = container.firstChild as Element;
    fire(el, 'input', 'a');
    fire(el, 'change'); // leaving the field after typing
    fire(el, 'change', 'ab'); // set by script, announced by a change only
    fire(el, 'input', 'abc');
    expect(seen).toEqual(['a', 'ab', 'abc']);
  });

  it('a checkbox keeps its change event', () => {
    const onChange = vi.fn();
    const { container } = render(<input type="checkbox" onChange={onChange} />);
    fire(container.firstChild as Element, 'input');
    expect(onChange).not.toHaveBeenCalled();
    (container.firstChild as HTMLInputElement).click();
    expect(onChange).toHaveBeenCalledTimes(1);
  });
});

it('event props listen to their lowercased DOM events, capture ones in the capture phase', () => {
  const order: string[] = [];
  const { container } = render(
    <div onDragEnterCapture={() => order.push('outer capture')} onDragEnter={() => order.push('outer')}>
      <span onDragEnter={() => order.push('inner')} onGotPointerCapture={() => order.push('pointer capture')} />
    </div>,
  );
  const span = container.querySelector('span')!;
  fire(span, 'dragenter');
  fire(span, 'gotpointercapture');
  expect(order).toEqual(['outer capture', 'inner', 'outer', 'pointer capture']);
});

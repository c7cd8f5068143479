import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { LazyPart } from '../components/common/LazyPart';
import { lazyModule } from './lazyModule';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

/** A fetch the test settles by hand, counting its calls. */
function manualFetch<M>() {
  const calls: { resolve: (m: M) => void; reject: (e: Error) => void }[] = [];
  const fetch = () => new Promise<M>((resolve, reject) => calls.push({ resolve, reject }));
  return { fetch, calls };
}

const Part = ({ label }: { label: string }) => <p data-testid="part">{label}</p>;

describe('a part loaded later', () => {
  it('fetches once for many callers and keeps the module', async () => {
    const f = manualFetch<{ n: number }>();
    const part = lazyModule(f.fetch);
    expect(part.get()).toBeNull();
    const a = part.load();
    const b = part.load();
    expect(f.calls).toHaveLength(1);
    f.calls[0].resolve({ n: 1 });
    expect(await a).toEqual({ n: 1 });
    expect(await b).toBe(await a);
    expect(part.get()).toEqual({ n: 1 });
    await part.load();
    expect(f.calls).toHaveLength(1);
  });

  it('forgets a failed fetch, so the next load tries again', async () => {
    const f = manualFetch<string>();
    const part = lazyModule(f.fetch);
    const first = part.load();
    f.calls[0].reject(new Error('chunk gone'));
    await expect(first).rejects.toThrow('chunk gone');
    expect(part.get()).toBeNull();
    const second = part.load();
    expect(f.calls).toHaveLength(2);
    f.calls[1].resolve('ok');
    expect(await second).toBe('ok');
  });

  it('draws nothing in its place until it comes, then draws it, and keeps asking after failures', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const f = manualFetch<{ Part: typeof Part }>();
    const part = lazyModule(f.fetch, 1000);
    render(
      <div data-testid="window">
        <span>always here</span>
        <LazyPart part={part}>{(m) => <m.Part label="loaded" />}</LazyPart>
      </div>,
    );
    expect(screen.getByText('always here')).toBeInTheDocument();
    expect(screen.queryByTestId('part')).toBeNull();
    // Not fetched before the first frame is drawn.
    expect(f.calls).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(500));
    expect(f.calls).toHaveLength(1);
    await act(async () => f.calls[0].reject(new Error('offline')));
    await act(async () => vi.advanceTimersByTime(999));
    expect(f.calls).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(1));
    expect(f.calls).toHaveLength(2);
    // The second failure waits twice as long.
    await act(async () => f.calls[1].reject(new Error('offline')));
    await act(async () => vi.advanceTimersByTime(1999));
    expect(f.calls).toHaveLength(2);
    await act(async () => vi.advanceTimersByTime(1));
    expect(f.calls).toHaveLength(3);
    await act(async () => f.calls[2].resolve({ Part }));
    expect(screen.getByTestId('part')).toHaveTextContent('loaded');
    expect(screen.getByText('always here')).toBeInTheDocument();
  });

  it('stops asking once no view waits for it', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const f = manualFetch<{ Part: typeof Part }>();
    const part = lazyModule(f.fetch, 1000);
    const view = render(<LazyPart part={part}>{(m) => <m.Part label="x" />}</LazyPart>);
    await act(async () => vi.advanceTimersByTime(500));
    await act(async () => f.calls[0].reject(new Error('offline')));
    view.unmount();
    await act(async () => vi.advanceTimersByTime(10_000));
    expect(f.calls).toHaveLength(1);
  });
});

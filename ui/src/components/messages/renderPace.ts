// When a streamed update may be drawn. The web view serves one queued key
// per task between long frames, so a stream drawn every frame starves the
// composer when frames take longer than the gap between keys. After each
// streamed draw the page stays idle at least as long as that draw took, and
// while the user types, the stream is drawn at most every TYPING_INTERVAL.

/** A key within this long counts as typing. */
export const TYPING_MS = 300;
/** While typing, a streamed update waits at most this long after the last. */
export const TYPING_INTERVAL = 1000;
/** The idle after a draw never exceeds this, however long the draw. */
export const MAX_IDLE = 50;

export interface Pace {
  /** How long from `now` the next streamed draw should wait. */
  delay(now: number): number;
  /** A streamed draw started at `start` and its frame ended at `end`. */
  drawn(start: number, end: number): void;
  /** A key was pressed at `at`. */
  key(at: number): void;
}

export function createPace(): Pace {
  let lastStart = -Infinity;
  let lastEnd = -Infinity;
  let cost = 0;
  let lastKey = -Infinity;
  return {
    delay(now) {
      let next = lastEnd + Math.min(cost, MAX_IDLE);
      if (now - lastKey < TYPING_MS) next = Math.max(next, lastStart + TYPING_INTERVAL);
      return Math.max(0, next - now);
    },
    drawn(start, end) {
      lastStart = start;
      lastEnd = end;
      cost = Math.max(0, end - start);
    },
    key(at) {
      lastKey = at;
    },
  };
}

/** Whether a key on `target` writes text: a field, or an editable element. */
export function writes(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== 'string') return false;
  return el.tagName === 'TEXTAREA' || el.tagName === 'INPUT' || el.tagName === 'SELECT' || el.isContentEditable;
}

let shared: Pace | null = null;

/** The page's pace: one for every streamed view, fed by the document's keys. */
export function streamPace(): Pace {
  if (shared) return shared;
  const pace = createPace();
  shared = pace;
  if (typeof document !== 'undefined') {
    let typing: ReturnType<typeof setTimeout> | undefined;
    document.addEventListener(
      'keydown',
      (e) => {
        // Only keys that write count: one that moves the list (Home, End,
        // Page Down) wants what it brings into view drawn at once.
        if (!writes(e.target)) return;
        pace.key(performance.now());
        // While the user types, the list's endless animations hold still (styles/index.css).
        if (typing === undefined) document.documentElement.dataset.typing = '';
        else clearTimeout(typing);
        typing = setTimeout(() => {
          typing = undefined;
          delete document.documentElement.dataset.typing;
        }, TYPING_MS);
      },
      { capture: true, passive: true },
    );
  }
  return pace;
}

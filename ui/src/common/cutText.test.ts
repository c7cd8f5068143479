import { afterEach, describe, expect, it, vi } from 'vitest';
import { cutMiddle, cutText } from './cutText';
import { creationTitle, firstMessageTitle } from '../flows/records';

const family = '\u{1F468}\u200D\u{1F469}\u200D\u{1F467}';
const flag = '\u{1F1E9}\u{1F1EA}';
const broken = (s: string) => /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(s);

describe('cutting a text for display', () => {
  it.each([
    ['short enough: unchanged', 'abc', 3, 'abc'],
    ['an emoji across the limit goes whole', 'x'.repeat(59) + '\u{1F600}y', 60, 'x'.repeat(59) + '…'],
    ['a family across the limit goes whole', 'ab' + family + 'c', 5, 'ab…'],
    ['a flag is two code points, one character', 'a' + flag + flag, 5, 'a' + flag + '…'],
    ['nor half a flag', 'a' + flag + flag, 4, 'a…'],
    ['a letter keeps its accent', 'cafe\u0301s', 4, 'caf…'],
    ['not a text: written as one', 12345, 3, '123…'],
  ])('%s', (_name, text, max, cut) => {
    expect(cutText(text, max)).toBe(cut);
  });

  it('keeps both ends when it cuts the middle, never splitting a character', () => {
    expect(cutMiddle('abcdefghij', 20)).toBe('abcdefghij');
    expect(cutMiddle('abcdefghij', 7)).toBe('abc…hij');
    const path = '/docs/' + '\u{1F600}'.repeat(50) + '/end.html';
    for (let max = 16; max < 60; max++) {
      const cut = cutMiddle(path, max);
      expect(broken(cut), cut).toBe(false);
      expect(cut.length).toBeLessThanOrEqual(max);
      expect(cut.startsWith('/d')).toBe(true);
      expect(cut.endsWith('html')).toBe(true);
    }
  });

  describe('between whole clusters, from the end as from the start', () => {
    const graphemes = new Intl.Segmenter(undefined, { granularity: 'grapheme' });
    /** Where the clusters of the whole text begin and end. */
    const bounds = (text: string) => {
      const at = [0];
      for (const { segment } of graphemes.segment(text)) at.push(at[at.length - 1] + segment.length);
      return at;
    };
    const cases: [string, string][] = [
      ['flags', 'x' + flag.repeat(300)],
      ['flags after two letters', 'ab' + flag.repeat(40) + 'cd' + flag.repeat(41)],
      ['families (joined by ZWJ)', 'a' + '\u{1F468}\u200D\u{1F469}\u200D\u{1F467}\u200D\u{1F466}'.repeat(60)],
      ['emoji with skin tones', 'hi ' + '\u{1F44D}\u{1F3FD}'.repeat(50) + '\u{1F9D1}\u{1F3FF}\u200D\u{1F91D}\u200D\u{1F9D1}\u{1F3FB}'.repeat(20)],
      ['combining marks', 'cafe\u0301 '.repeat(40) + 'a\u0300\u0301\u0302\u0303\u0304'.repeat(30)],
      ['Hangul in jamo', '\u1100\u1161\u11A8'.repeat(80)],
      ['an Indic conjunct', '\u0915\u094D\u0937\u093F '.repeat(60)],
      ['CJK, with letters beyond the first plane', '中文字符'.repeat(30) + '\u{20000}\u{20001}'.repeat(30)],
      ['CR LF line ends', 'line\r\n'.repeat(40)],
      ['a flag run after a long text', 'a'.repeat(3000) + flag.repeat(500)],
    ];
    it.each(cases)('%s', (_name, text) => {
      const at = bounds(text);
      const isBound = (n: number) => at.includes(n);
      for (const max of [12, 13, 20, 33, 60, 61, 97]) {
        const cut = cutText(text, max);
        const head = cut.slice(0, -1);
        expect(cut.endsWith('…')).toBe(true);
        expect(text.startsWith(head) && isBound(head.length), `cutText ${max}`).toBe(true);
        // The longest such start: the next cluster would not fit.
        expect(at.find((b) => b > head.length)!, `cutText ${max}`).toBeGreaterThan(max);

        const middle = cutMiddle(text, max);
        const [start, end] = [middle.slice(0, middle.indexOf('…')), middle.slice(middle.indexOf('…') + 1)];
        expect(middle.length, `cutMiddle ${max}`).toBeLessThanOrEqual(max);
        expect(text.startsWith(start) && isBound(start.length), `cutMiddle ${max}: ${start}`).toBe(true);
        expect(text.endsWith(end) && isBound(text.length - end.length), `cutMiddle ${max}: ${end}`).toBe(true);
        // The longest such end: one cluster more would not fit.
        const room = max - 1 - start.length;
        expect(text.length - [...at].reverse().find((b) => b < text.length - end.length)!, `cutMiddle ${max}`).toBeGreaterThan(room);
      }
    });

    it('a text of flags cut in the middle still reads as the same flags', () => {
      const cut = cutMiddle('x' + flag.repeat(300), 60);
      const tail = cut.slice(cut.indexOf('…') + 1);
      expect(tail).toBe(flag.repeat(tail.length / flag.length));
      expect(cut.startsWith('x' + flag)).toBe(true);
    });

    it('segments only the characters near a cut, however long the text', () => {
      const segment = vi.spyOn(Intl.Segmenter.prototype, 'segment');
      try {
        const text = 'word '.repeat(200_000) + flag.repeat(300) + '\u{1F468}\u200D\u{1F469}'.repeat(300);
        cutText(text, 500_000);
        cutMiddle(text, 200);
        const read = segment.mock.calls.map(([t]) => t.length);
        expect(read.length).toBeGreaterThan(0);
        expect(Math.max(...read)).toBeLessThan(1000);
      } finally {
        segment.mockRestore();
      }
    });
  });

  describe('without a grapheme segmenter', () => {
    afterEach(() => vi.unstubAllGlobals());
    it('still never splits a surrogate pair', async () => {
      vi.stubGlobal('Intl', { ...Intl, Segmenter: undefined });
      vi.resetModules();
      const fresh = await import('./cutText');
      const cut = fresh.cutText('x'.repeat(59) + '\u{1F600}', 60);
      expect(cut).toBe('x'.repeat(59) + '…');
      expect(broken(fresh.cutMiddle('a' + '\u{1F600}'.repeat(20) + 'b', 9))).toBe(false);
    });
  });

  it('session titles are cut the same way', () => {
    expect(creationTitle('x'.repeat(49) + '\u{1F600} and more', 'New')).toBe('x'.repeat(49) + '…');
    expect(firstMessageTitle('x'.repeat(39) + '\u{1F600} and more')).toBe('x'.repeat(39) + '…');
    expect(firstMessageTitle('Fix the login page\nplease')).toBe('Fix the login page please');
    expect(firstMessageTitle('a'.repeat(30) + ' '.repeat(12) + 'more')).toBe('a'.repeat(30) + '…');
  });
});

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

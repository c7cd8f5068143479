import { describe, expect, it } from 'vitest';
import { TextCache } from './boundedCache';

describe('TextCache', () => {
  it('drops the oldest entries when the characters run over, not only the count', () => {
    const c = new TextCache<number>(100, 10);
    c.set('aaaa', 1);
    c.set('bbbb', 2);
    c.set('cccc', 3);
    expect([c.get('aaaa'), c.get('bbbb'), c.get('cccc')]).toEqual([undefined, 2, 3]);
    expect(c.totalChars).toBe(8);
  });
  it('keeps at most the count, and never a text larger than the budget', () => {
    const c = new TextCache<number>(2, 1000);
    c.set('a', 1);
    c.set('b', 2);
    c.set('c', 3);
    expect(c.size).toBe(2);
    expect(c.get('a')).toBeUndefined();
    c.set('x'.repeat(1001), 4);
    expect(c.size).toBe(2);
  });
});

// A web storage that keeps to its room as WebKitGTK's does (measured in the
// program's own window): one room for all keys of the origin, 5 MiB, each key
// and value counted as one byte per character while all of its characters are
// Latin-1, else two per character; a write past the room is refused whole
// with a QuotaExceededError and the old value stays.
import { vi } from 'vitest';
import { ORIGIN_ROOM, storedBytes } from '../stores/savedRoom';

export class WebKitStorage implements Storage {
  private items = new Map<string, string>();
  constructor(readonly room = ORIGIN_ROOM) {}

  /** The bytes in use, as the room counts them. */
  used(): number {
    let n = 0;
    for (const [k, v] of this.items) n += storedBytes(k) + storedBytes(v);
    return n;
  }
  get length() {
    return this.items.size;
  }
  key(i: number) {
    return [...this.items.keys()][i] ?? null;
  }
  getItem(key: string) {
    return this.items.get(String(key)) ?? null;
  }
  setItem(key: string, value: string) {
    const k = String(key);
    const v = String(value);
    const old = this.items.get(k);
    const after = this.used() - (old === undefined ? 0 : storedBytes(k) + storedBytes(old)) + storedBytes(k) + storedBytes(v);
    if (after > this.room) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    this.items.set(k, v);
  }
  removeItem(key: string) {
    this.items.delete(String(key));
  }
  clear() {
    this.items.clear();
  }
}

/** Puts a WebKit-sized storage in place of the page's; vi.unstubAllGlobals() takes it away. */
export function useWebKitStorage(room?: number): WebKitStorage {
  const s = new WebKitStorage(room);
  vi.stubGlobal('localStorage', s);
  return s;
}

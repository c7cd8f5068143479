// An IndexedDB object store of the page's, for idb-keyval, whose writes count
// as done only once they are on the disk: neither a program ended hard nor a
// power cut after a write takes it back.
import type { UseStore } from 'idb-keyval';

export interface DurableDatabase {
  use(): UseStore;
  /** Lets go of the open database: the next use opens it again (tests: a page started afresh). */
  forget(): void;
}

export function durableDatabase(name: string, storeName: string): DurableDatabase {
  let database: UseStore | null = null;
  let opened: Promise<IDBDatabase> | null = null;
  const open = (): Promise<IDBDatabase> =>
    (opened ??= new Promise<IDBDatabase>((resolve, reject) => {
      const request = indexedDB.open(name);
      request.onupgradeneeded = () => request.result.createObjectStore(storeName);
      request.onsuccess = () => {
        const d = request.result;
        d.onclose = () => (opened = null);
        // The database deleted or upgraded elsewhere: let go, and open it again when next asked.
        d.onversionchange = () => {
          d.close();
          opened = null;
        };
        resolve(d);
      };
      request.onerror = () => {
        opened = null;
        reject(request.error);
      };
    }));
  return {
    use: () =>
      (database ??= (mode, callback) =>
        open().then((d) => callback(d.transaction(storeName, mode, mode === 'readwrite' ? { durability: 'strict' } : undefined).objectStore(storeName)))),
    forget: () => {
      database = null;
      opened = null;
    },
  };
}

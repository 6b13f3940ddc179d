// The play queue kept in the browser's database: one record, "items", in the
// object store "q" of the database "tavrilo-queue" (version 1), holding the
// kept fields of every item in queue order. When the database can't be
// opened the queue simply is not kept across reloads.

const DB_NAME = 'tavrilo-queue', DB_VERSION = 1, STORE = 'q', KEY = 'items';
export const SAVE_DELAY_MS = 400;

let opening = null;

function openDb() {
  if (!opening) {
    opening = new Promise((resolve, reject) => {
      let req;
      try { req = indexedDB.open(DB_NAME, DB_VERSION); } catch (e) { reject(e); return; }
      req.onupgradeneeded = () => {
        if (!req.result.objectStoreNames.contains(STORE)) req.result.createObjectStore(STORE);
      };
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => reject(req.error);
      req.onblocked = () => reject(new Error('blocked'));
    });
    opening.catch(() => { opening = null; });
  }
  return opening;
}

function request(mode, fn) {
  return openDb().then((db) => new Promise((resolve, reject) => {
    const tx = db.transaction(STORE, mode);
    const req = fn(tx.objectStore(STORE));
    let value;
    req.onsuccess = () => { value = req.result; };
    tx.oncomplete = () => resolve(value);
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error || new Error('aborted'));
  }));
}

// The stored records, or [] when there are none or the database is unusable.
export async function readRecords() {
  try {
    const v = await request('readonly', (s) => s.get(KEY));
    return Array.isArray(v) ? v : [];
  } catch (e) {
    return [];
  }
}

export async function writeRecords(records) {
  try { await request('readwrite', (s) => s.put(records, KEY)); } catch (e) { /* not kept */ }
}

// A save that runs `delay` ms after the last call, with what records() gives then.
export function saver(records, delay = SAVE_DELAY_MS) {
  let timer = 0;
  return function save() {
    clearTimeout(timer);
    timer = setTimeout(() => { writeRecords(records()); }, delay);
  };
}

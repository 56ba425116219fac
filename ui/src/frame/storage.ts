// The main window's browser storage, which may be missing or throw (disabled, full): reads then
// count as empty and writes are skipped, so the page always goes on.

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export const ACCOUNT_KEY = 'dictora_account';
export const THEME_KEY = 'theme';

function pageStorage(): KeyValueStore | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

// The value under `key`, or null when it is absent or storage fails.
export function readItem(key: string, store: KeyValueStore | null = pageStorage()): string | null {
  try {
    return store ? store.getItem(key) : null;
  } catch {
    return null;
  }
}

// Writes `value` under `key`; false when storage failed.
export function writeItem(
  key: string,
  value: string,
  store: KeyValueStore | null = pageStorage(),
): boolean {
  try {
    if (!store) return false;
    store.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

// The e-mail of the account this page last saw; "" for nobody, for none seen yet and for storage
// that fails.
export function storedAccount(store: KeyValueStore | null = pageStorage()): string {
  return readItem(ACCOUNT_KEY, store) ?? '';
}

// The account-scoped name of a storage key: key + ":" + the account in lower case, or the key
// itself when nobody is signed in. The first time a signed-in account asks, a value kept under the
// plain key moves to the scoped name, unless the scoped name already holds one.
export function scopedKey(key: string, store: KeyValueStore | null = pageStorage()): string {
  const account = storedAccount(store);
  if (!account) return key;
  const scoped = `${key}:${account.toLowerCase()}`;
  try {
    if (store) {
      const legacy = store.getItem(key);
      if (legacy !== null && store.getItem(scoped) === null) {
        store.setItem(scoped, legacy);
        store.removeItem(key);
      }
    }
  } catch {
    // Storage failed: the name is returned all the same.
  }
  return scoped;
}

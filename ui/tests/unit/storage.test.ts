// Account-scoped storage names and the one-time move of a value kept before accounts.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { scopedKey, storedAccount, type KeyValueStore } from '../../src/frame/storage.js';

class MemoryStore implements KeyValueStore {
  readonly map = new Map<string, string>();
  constructor(entries: Record<string, string> = {}) {
    for (const [k, v] of Object.entries(entries)) this.map.set(k, v);
  }
  getItem(key: string): string | null {
    return this.map.has(key) ? (this.map.get(key) as string) : null;
  }
  setItem(key: string, value: string): void {
    this.map.set(key, value);
  }
  removeItem(key: string): void {
    this.map.delete(key);
  }
}

class BrokenStore implements KeyValueStore {
  getItem(): string | null {
    throw new Error('SecurityError');
  }
  setItem(): void {
    throw new Error('QuotaExceededError');
  }
  removeItem(): void {
    throw new Error('SecurityError');
  }
}

const KEY = 'dictora_first_dictation_shown';

test('scoped names: the plain key for nobody, key:account in lower case otherwise', () => {
  const cases: [Record<string, string>, string][] = [
    [{}, KEY],
    [{ dictora_account: '' }, KEY],
    [{ dictora_account: 'ann@example.com' }, `${KEY}:ann@example.com`],
    [{ dictora_account: 'Ann@Example.COM' }, `${KEY}:ann@example.com`],
    [{ dictora_account: 'bob@example.com' }, `${KEY}:bob@example.com`],
  ];
  for (const [entries, name] of cases) {
    assert.equal(scopedKey(KEY, new MemoryStore(entries)), name, JSON.stringify(entries));
  }
});

test('a plain legacy value moves once to the first account that asks', () => {
  const store = new MemoryStore({ dictora_account: 'Ann@Example.com', [KEY]: '1' });
  assert.equal(scopedKey(KEY, store), `${KEY}:ann@example.com`);
  assert.equal(store.getItem(`${KEY}:ann@example.com`), '1');
  assert.equal(store.getItem(KEY), null);
  // Another account later finds nothing to move.
  store.setItem('dictora_account', 'bob@example.com');
  assert.equal(scopedKey(KEY, store), `${KEY}:bob@example.com`);
  assert.equal(store.getItem(`${KEY}:bob@example.com`), null);
});

test('a plain value beside an existing scoped value stays where it is', () => {
  const store = new MemoryStore({
    dictora_account: 'ann@example.com',
    [KEY]: 'plain',
    [`${KEY}:ann@example.com`]: 'scoped',
  });
  assert.equal(scopedKey(KEY, store), `${KEY}:ann@example.com`);
  assert.equal(store.getItem(`${KEY}:ann@example.com`), 'scoped');
  assert.equal(store.getItem(KEY), 'plain');
});

test('nobody signed in moves nothing', () => {
  const store = new MemoryStore({ [KEY]: '1' });
  assert.equal(scopedKey(KEY, store), KEY);
  assert.equal(store.getItem(KEY), '1');
});

test('storage that throws reads as no account and still gives a name', () => {
  assert.equal(storedAccount(new BrokenStore()), '');
  assert.equal(scopedKey(KEY, new BrokenStore()), KEY);
  assert.equal(storedAccount(null), '');
  assert.equal(scopedKey(KEY, null), KEY);
});

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { isNewerVersion, normaliseVersion } from '../../src/views/settings/version.js';

test('normaliseVersion', () => {
  const cases: [unknown, string][] = [
    ['v0.2.4', '0.2.4'],
    ['V1.0 ', '1.0'],
    [' v1.0', 'v1.0'],
    ['vv2', 'v2'],
    ['', ''],
    [null, ''],
  ];
  for (const [text, out] of cases) assert.equal(normaliseVersion(text), out, String(text));
});

test('isNewerVersion', () => {
  const cases: [string, string, boolean][] = [
    ['0.2.10', '0.2.4', true],
    ['0.2.4', '0.2.10', false],
    ['0.3', '0.3.0', false],
    ['0.3.0', '0.3', false],
    ['0.3.1', '0.3', true],
    ['1.0.0-beta', '0.9', true],
    ['1.2rc3', '1.1', true],
    ['abc', '0.0.1', false],
    ['0.2.4', '0.2.4', false],
    ['10', '9.9.9', true],
  ];
  for (const [a, b, newer] of cases) assert.equal(isNewerVersion(a, b), newer, `${a} > ${b}`);
});

// How chords are shown, on Linux (no "Mac" in the user agent) and on macOS.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  chordCaps,
  chordHotKeys,
  chordText,
  defaultHandsFree,
  defaultPushToTalk,
  isMac,
  keyDisplayName,
} from '../../src/frame/chord.js';

const WEBKITGTK_UA =
  'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15';
const MAC_UA = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)';

test('only a user agent that says Mac counts as macOS', () => {
  assert.equal(isMac(WEBKITGTK_UA), false);
  assert.equal(isMac(MAC_UA), true);
});

test('key names: modifiers by platform, symbols, letters and digits, the rest as they are', () => {
  const cases: [string, string, string][] = [
    // part, elsewhere, macOS
    ['Ctrl', 'Ctrl', 'Control'],
    ['Control', 'Control', 'Control'],
    ['Shift', 'Shift', 'Shift'],
    ['Alt', 'Alt', 'Option'],
    ['Win', 'Win', 'Command'],
    ['Meta', 'Meta', 'Command'],
    ['Super', 'Super', 'Command'],
    ['Fn', 'Fn', 'fn'],
    ['Backslash', '\\', '\\'],
    ['Slash', '/', '/'],
    ['Semicolon', ';', ';'],
    ['Quote', "'", "'"],
    ['Comma', ',', ','],
    ['Period', '.', '.'],
    ['Backquote', '`', '`'],
    ['Minus', '-', '-'],
    ['Equal', '=', '='],
    ['BracketLeft', '[', '['],
    ['BracketRight', ']', ']'],
    ['ArrowLeft', 'Left', 'Left'],
    ['ArrowRight', 'Right', 'Right'],
    ['ArrowUp', 'Up', 'Up'],
    ['ArrowDown', 'Down', 'Down'],
    ['Escape', 'Esc', 'Esc'],
    ['KeyS', 'S', 'S'],
    ['Digit7', '7', '7'],
    ['Space', 'Space', 'Space'],
    ['Tab', 'Tab', 'Tab'],
    ['Enter', 'Enter', 'Enter'],
    ['F5', 'F5', 'F5'],
    ['PageUp', 'PageUp', 'PageUp'],
  ];
  for (const [part, elsewhere, mac] of cases) {
    assert.equal(keyDisplayName(part, false), elsewhere, part);
    assert.equal(keyDisplayName(part, true), mac, part);
  }
});

test('chordText joins the display names with " + "', () => {
  const cases: [string, boolean, string][] = [
    ['Alt+KeyS', false, 'Alt + S'],
    ['Alt+KeyS', true, 'Option + S'],
    ['Fn+Space', true, 'fn + Space'],
    ['Ctrl+Win+Space', false, 'Ctrl + Win + Space'],
    ['Ctrl+Win+Space', true, 'Control + Command + Space'],
    ['Ctrl+Win', false, 'Ctrl + Win'],
  ];
  for (const [chord, mac, text] of cases) assert.equal(chordText(chord, mac), text, chord);
});

test('chordCaps gives one escaped cap per non-empty part, the apostrophe left as it is', () => {
  assert.equal(
    chordCaps('Ctrl+Win+Space', false).text,
    '<kbd class="sc-cap">Ctrl</kbd><kbd class="sc-cap">Win</kbd><kbd class="sc-cap">Space</kbd>',
  );
  assert.equal(chordCaps('Ctrl++Quote', false).text, '<kbd class="sc-cap">Ctrl</kbd><kbd class="sc-cap">\'</kbd>');
  assert.equal(chordCaps('<b>&"', false).text, '<kbd class="sc-cap">&lt;b&gt;&amp;&quot;</kbd>');
  assert.equal(chordCaps('', false).text, '');
});

test('chordHotKeys joins highlighted caps with plus signs', () => {
  assert.equal(
    chordHotKeys('Ctrl+Win', false).text,
    '<kbd class="key-hot">Ctrl</kbd><span class="key-plus">+</span><kbd class="key-hot">Win</kbd>',
  );
  assert.equal(chordHotKeys('Fn', true).text, '<kbd class="key-hot">fn</kbd>');
});

test('the default chords are Ctrl+Win and Ctrl+Win+Space except on macOS', () => {
  assert.equal(defaultPushToTalk(false), 'Ctrl+Win');
  assert.equal(defaultHandsFree(false), 'Ctrl+Win+Space');
  assert.equal(defaultPushToTalk(true), 'Fn');
  assert.equal(defaultHandsFree(true), 'Fn+Space');
});

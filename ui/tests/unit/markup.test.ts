// The markup template: every interpolation escaped unless trusted.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { html, trusted } from '../../src/frame/markup.js';

test('html escapes what is not trusted', () => {
  const icon = '<svg viewBox="0 0 1 1"><path d="M0 0"/></svg>';
  const cases: [string, { text: string }, string][] = [
    ['plain text', html`<b>${'hello'}</b>`, '<b>hello</b>'],
    ['a tag', html`<p>${'<img src=x onerror=alert(1)>'}</p>`, '<p>&lt;img src=x onerror=alert(1)&gt;</p>'],
    ['a quoted attribute', html`<i title="${'" onclick="x'}"></i>`, '<i title="&quot; onclick=&quot;x"></i>'],
    ["a single-quoted attribute", html`<i title='${"' x='"}'></i>`, "<i title='&#39; x=&#39;'></i>"],
    ['entities escape once', html`${'&amp; <'}`, '&amp;amp; &lt;'],
    ['null and undefined are empty', html`[${null}|${undefined}]`, '[|]'],
    ['numbers', html`<span>${42}</span>`, '<span>42</span>'],
    ['a trusted icon', html`<div>${trusted(icon)}</div>`, `<div>${icon}</div>`],
    ['nested templates', html`<ul>${html`<li>${'<x>'}</li>`}</ul>`, '<ul><li>&lt;x&gt;</li></ul>'],
    ['a list', html`${['<a>', trusted('<b>'), html`${'&'}`]}`, '&lt;a&gt;<b>&amp;'],
    ['no values', html`<hr>`, '<hr>'],
  ];
  for (const [name, markup, text] of cases) assert.equal(markup.text, text, name);
});

// The one way markup reaches the page. `html` escapes every interpolated value unless it is
// trusted markup (an icon, an SVG, or another `html` result); `setMarkup` and `insertMarkup` are
// the only places that hand markup to the DOM.
import { escapeHtml } from './format.js';

export class Markup {
  constructor(readonly text: string) {}
  toString(): string {
    return this.text;
  }
}

// Marks text the page itself built as markup (icons, charts): it goes in unescaped.
export function trusted(text: string): Markup {
  return new Markup(text);
}

function part(value: unknown): string {
  if (value instanceof Markup) return value.text;
  if (Array.isArray(value)) return value.map(part).join('');
  return escapeHtml(value);
}

export function html(strings: TemplateStringsArray, ...values: unknown[]): Markup {
  let text = strings[0];
  values.forEach((value, i) => {
    text += part(value) + strings[i + 1];
  });
  return new Markup(text);
}

export function setMarkup(target: Element, markup: Markup): void {
  target.innerHTML = markup.text;
}

export function insertMarkup(target: Element, where: InsertPosition, markup: Markup): void {
  target.insertAdjacentHTML(where, markup.text);
}

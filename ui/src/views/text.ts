// Writes plain text into the element with this id, when there is one.
import { el } from '../frame/helpers.js';

export function setText(id: string, text: string): void {
  const node = el(id);
  if (node) node.textContent = text;
}

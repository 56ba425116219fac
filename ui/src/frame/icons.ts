// Line icons on a 24 x 24 view box, stroked in the current text colour. Static markup only.
import { trusted, type Markup } from './markup.js';

function icon(body: string, size = 18): Markup {
  return trusted(
    `<svg class="line-icon" width="${size}" height="${size}" viewBox="0 0 24 24" fill="none" ` +
      `stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round" ` +
      `aria-hidden="true">${body}</svg>`,
  );
}

// The icons of toasts, achievements and the views' small marks, by key.
export const lineIcons: Readonly<Record<string, Markup>> = Object.freeze({
  mic: icon(
    '<rect x="9" y="3" width="6" height="11" rx="3"/><path d="M5.5 11a6.5 6.5 0 0 0 13 0"/>' +
      '<path d="M12 17.5V21"/><path d="M8.5 21h7"/>',
  ),
  sprout: icon(
    '<path d="M12 21v-8"/><path d="M12 13c0-4-3-6-7-6 0 4 3 6 7 6z"/>' +
      '<path d="M12 11c0-3.5 2.5-6 6.5-6 0 3.5-2.5 6-6.5 6z"/><path d="M8 21h8"/>',
  ),
  hundred: icon(
    '<path d="M4 8l2-1.5V17"/><ellipse cx="11.5" cy="12" rx="2.5" ry="5"/>' +
      '<ellipse cx="18.5" cy="12" rx="2.5" ry="5"/><path d="M3.5 20.5h17"/>',
  ),
  target: icon(
    '<circle cx="12" cy="12" r="9"/><circle cx="12" cy="12" r="5.5"/>' +
      '<circle cx="12" cy="12" r="2" fill="currentColor"/>',
  ),
  trophy: icon(
    '<path d="M8 4h8v5a4 4 0 0 1-8 0z"/><path d="M8 6H5a3 3 0 0 0 3 4"/>' +
      '<path d="M16 6h3a3 3 0 0 1-3 4"/><path d="M12 13v4"/><path d="M8.5 20.5h7l-1-3.5h-5z"/>',
  ),
  crown: icon('<path d="M4 18h16"/><path d="M4 15l-1-8 5 4 4-6 4 6 5-4-1 8z"/>'),
  pen: icon('<path d="M4 20l4-1L19 8a2.1 2.1 0 0 0-3-3L5 16z"/><path d="M14 7l3 3"/>'),
  book: icon(
    '<path d="M4 5.5A1.5 1.5 0 0 1 5.5 4H20v14H5.5A1.5 1.5 0 0 0 4 19.5z"/>' +
      '<path d="M4 19.5A1.5 1.5 0 0 0 5.5 21H20v-3"/><path d="M8 8h8"/>',
  ),
  books: icon(
    '<rect x="3.5" y="4" width="4.5" height="16" rx="1"/>' +
      '<rect x="9.5" y="6" width="4.5" height="14" rx="1"/>' +
      '<path d="M15.5 7.2l3.6-1 2.9 13-3.6 1z"/>',
  ),
  globe: icon(
    '<circle cx="12" cy="12" r="9"/><path d="M3 12h18"/>' +
      '<path d="M12 3c2.5 2.6 3.8 5.6 3.8 9s-1.3 6.4-3.8 9c-2.5-2.6-3.8-5.6-3.8-9S9.5 5.6 12 3z"/>',
  ),
  stopwatch: icon(
    '<circle cx="12" cy="13.5" r="7.5"/><path d="M12 13.5V9.5"/><path d="M9.5 2.5h5"/>' +
      '<path d="M12 2.5V6"/><path d="M18.5 6.5l1.5-1.5"/>',
  ),
  clock: icon('<circle cx="12" cy="12" r="9"/><path d="M12 7v5l3.5 2"/>'),
  runner: icon(
    '<circle cx="14.5" cy="4.5" r="1.8"/><path d="M6 11l3.5-3.5 4 1.5 2 3.5 3 1"/>' +
      '<path d="M13.5 9l-2.5 5 3.5 2.5-1 4.5"/><path d="M11 14l-2.5 2.5H5"/>',
  ),
  moon: icon('<path d="M20 14.5A8.5 8.5 0 1 1 9.5 4a7 7 0 0 0 10.5 10.5z"/>'),
  flame: icon(
    '<path d="M12 21c-3.9 0-7-2.8-7-6.6 0-3 1.8-5 3.6-6.9.4 1.8 1.3 3 2.6 3.5C11 7.6 12.4 5 15 3c0 3.6 4 6.2 4 11.4 0 3.8-3.1 6.6-7 6.6z"/>' +
      '<path d="M12 21c-1.7 0-3-1.3-3-3 0-1.9 1.6-2.9 3-4.6 1.4 1.7 3 2.7 3 4.6 0 1.7-1.3 3-3 3z"/>',
  ),
  shield: icon(
    '<path d="M12 3l7.5 3v5.5c0 4.7-3.2 8.3-7.5 9.5-4.3-1.2-7.5-4.8-7.5-9.5V6z"/>' +
      '<path d="M8.5 12l2.5 2.5 4.5-5"/>',
  ),
  calendar: icon(
    '<rect x="3.5" y="5" width="17" height="15.5" rx="2"/><path d="M3.5 10h17"/>' +
      '<path d="M8 3v4"/><path d="M16 3v4"/>',
  ),
  bulb: icon(
    '<path d="M9.5 17.5h5"/><path d="M10.5 20.5h3"/>' +
      '<path d="M12 3a6 6 0 0 0-3.6 10.8c.7.6 1.1 1.3 1.1 2.2v1.5h5V16c0-.9.4-1.6 1.1-2.2A6 6 0 0 0 12 3z"/>',
  ),
  diamond: icon('<path d="M6.5 4h11L21 9l-9 11L3 9z"/><path d="M3 9h18"/><path d="M9.5 4L12 9l2.5-5"/><path d="M12 9v11"/>'),
});

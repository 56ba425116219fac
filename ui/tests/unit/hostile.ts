// A text that would add an element, run script or leave an attribute if it were taken as markup,
// and what a browser shows for the markup the templates write.

export const HOSTILE = `<img src=x onerror="alert('x')"> & "quoted" 'single' &amp; </div>`;

// Every tag, attributes included, in order.
export function tagsOf(markup: string): string[] {
  return markup.match(/<[^>]*>/g) ?? [];
}

// The text shown: tags dropped, the five escapes decoded (the ampersand last).
export function shownText(markup: string): string {
  return markup
    .replace(/<[^>]*>/g, '')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&amp;/g, '&');
}

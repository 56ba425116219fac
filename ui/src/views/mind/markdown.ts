// The reader's Markdown subset: wiki links, headings, lists, paragraphs, bold, italic and code.
// Pure. The body is escaped before anything else, so only the markup written here is markup.
import { escapeHtml } from '../../frame/format.js';
import { trusted, type Markup } from '../../frame/markup.js';

const WIKI_LINK = /\[\[([^\]|]+)(?:\|([^\]]+))?\]\]/g;
const HEADING = /^(#{1,4})\s+(\S.*)$/;
const LIST_ITEM = /^[-*•]\s+(.*)$/;
// Links are parked behind these marks while the inline marks run, so no mark reaches into a
// link's attribute; the marks themselves are removed from the body first.
const PARK_OPEN = '\u0001';
const PARK_CLOSE = '\u0002';
const PARKED = /\u0001(\d+)\u0002/g;

function linkMarkup(target: string, label: string | undefined): string {
  const slug = target.trim();
  const text = label !== undefined ? label.trim() : slug.replace(/-/g, ' ');
  return `<a class="mind-link" href="#" data-slug="${slug}">${text}</a>`;
}

function inlineMarks(text: string): string {
  return text
    .replace(/\*\*([^*]+)\*\*/g, '<strong>$1</strong>')
    .replace(/(^|\s)\*([^*\s][^*]*)\*/g, '$1<em>$2</em>')
    .replace(/`([^`]+)`/g, '<code>$1</code>');
}

// Markup of a page body.
export function renderWikiMarkdown(body: unknown): Markup {
  const links: string[] = [];
  const escaped = escapeHtml(String(body ?? '').replace(/[\u0001\u0002]/g, '')).replace(
    WIKI_LINK,
    (_match, target: string, label: string | undefined) => {
      links.push(linkMarkup(target, label));
      return `${PARK_OPEN}${links.length - 1}${PARK_CLOSE}`;
    },
  );

  const out: string[] = [];
  let paragraph: string[] = [];
  let listOpen = false;
  const endParagraph = () => {
    if (paragraph.length > 0) out.push(`<p>${paragraph.map(inlineMarks).join(' ')}</p>`);
    paragraph = [];
  };
  const closeList = () => {
    if (listOpen) out.push('</ul>');
    listOpen = false;
  };

  for (const raw of escaped.split('\n')) {
    const line = raw.trim();
    const heading = HEADING.exec(line);
    const item = LIST_ITEM.exec(line);
    if (line === '') {
      endParagraph();
      closeList();
    } else if (heading) {
      endParagraph();
      closeList();
      const tag = heading[1]!.length === 1 ? 'h3' : 'h4';
      out.push(`<${tag}>${inlineMarks(heading[2]!)}</${tag}>`);
    } else if (item) {
      endParagraph();
      if (!listOpen) out.push('<ul>');
      listOpen = true;
      out.push(`<li>${inlineMarks(item[1]!)}</li>`);
    } else {
      paragraph.push(line);
    }
  }
  endParagraph();
  closeList();
  return trusted(out.join('').replace(PARKED, (_m, i: string) => links[Number(i)] ?? ''));
}

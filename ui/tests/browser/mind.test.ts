import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import type { Page } from 'playwright-core';
import { FakeNative, pagesForThisFile } from './harness.js';

const openTestPage = pagesForThisFile();

type Loose = Record<string, unknown>;

const HOSTILE = '<img src=x onerror="window.__pwned=1">';

function node(slug: string, title = slug, extra: Loose = {}): Loose {
  return { slug, title, kind: 'idea', tags: [], words: 10, degree: 0, ...extra };
}

function page(slug: string, extra: Loose = {}): Loose {
  return {
    slug,
    title: `Title of ${slug}`,
    kind: 'project',
    tags: ['work'],
    summary: '',
    sources: ['2025-03-01'],
    updated: '2025-03-02',
    body: 'See [[other-page]] and [[third|the third]].',
    ...extra,
  };
}

async function showMind(p: { page: Page }): Promise<void> {
  await p.page.evaluate(() => (document.querySelector('.nav-item[data-view="mind"]') as HTMLElement).click());
}

// The centre of the graph card on the screen: where a single page sits once the view is fitted.
async function cardCentre(p: Page): Promise<{ x: number; y: number }> {
  const box = (await p.locator('#mindCanvas').boundingBox())!;
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

async function readerState(p: Page): Promise<Loose> {
  return p.evaluate(() => ({
    hidden: document.getElementById('mindReader')!.hidden,
    title: document.getElementById('mindPageTitle')!.textContent,
    meta: Array.from(document.getElementById('mindPageMeta')!.children).map(
      (c) => `${c.className}:${c.textContent}`,
    ),
    body: document.getElementById('mindPageBody')!.innerHTML,
  }));
}

describe('Mind Map', () => {
  test('an empty wiki shows the empty state; a graph hides it; a failed load changes nothing', async () => {
    const native = new FakeNative({ cmd_wiki_graph: () => ({ nodes: [], edges: [] }) });
    const p = await openTestPage('/history.html', { native });
    await p.settled('cmd_auth_status');
    assert.equal(native.callsOf('cmd_wiki_graph').length, 0, 'nothing loads before the first visit');
    await showMind(p);
    await p.settled('cmd_wiki_graph');
    assert.equal(await p.page.evaluate(() => document.getElementById('mindEmpty')!.hidden), false);
    native.on('cmd_wiki_graph', () => ({ nodes: [node('a')], edges: [] }));
    await p.emit('wiki-updated', '');
    await p.settled('cmd_wiki_graph', 2);
    assert.equal(await p.page.evaluate(() => document.getElementById('mindEmpty')!.hidden), true);
    native.on('cmd_wiki_graph', () => {
      throw 'disk on fire';
    });
    await p.emit('wiki-updated', '');
    await p.settled('cmd_wiki_graph', 3);
    assert.equal(await p.page.evaluate(() => document.getElementById('mindEmpty')!.hidden), true);
    // Hidden, the view does not reload on "wiki-updated".
    await p.page.evaluate(() => (document.querySelector('.nav-item[data-view="home"]') as HTMLElement).click());
    await p.emit('wiki-updated', '');
    await p.page.clock.runFor(100);
    assert.equal(native.callsOf('cmd_wiki_graph').length, 3);
    await p.close();
  });

  test('the keyboard alone chooses a page on the map, opens it and follows a link in the reader', async () => {
    const native = new FakeNative({
      cmd_wiki_graph: () => ({ nodes: [node('alpha', 'Alpha'), node('beta', 'Beta')], edges: [] }),
      cmd_wiki_page: (args) => page(String(args.slug)),
    });
    const p = await openTestPage('/history.html', { native });
    await p.settled('cmd_auth_status');
    await showMind(p);
    await p.settled('cmd_wiki_graph');
    const label = () => p.page.evaluate(() => document.getElementById('mindCanvas')!.getAttribute('aria-label'));
    await p.page.focus('#mindCanvas');
    assert.equal(await label(), 'Mind map. Arrow keys choose a page, Enter opens it.');
    await p.page.keyboard.press('ArrowRight');
    assert.equal(await label(), 'Alpha, page 1 of 2');
    await p.page.keyboard.press('ArrowDown');
    await p.page.keyboard.press('ArrowRight');
    assert.equal(await label(), 'Alpha, page 1 of 2', 'the steps wrap around');
    await p.page.keyboard.press('ArrowLeft');
    assert.equal(await label(), 'Beta, page 2 of 2');
    await p.page.keyboard.press('Enter');
    await p.settled('cmd_wiki_page');
    assert.deepEqual(native.callsOf('cmd_wiki_page')[0]!.args, { slug: 'beta' });
    // Tab reaches the reader's links; Enter on one opens its page and leaves the address as it is.
    for (let i = 0; i < 6; i++) {
      await p.page.keyboard.press('Tab');
      const onLink = await p.page.evaluate(() => document.activeElement?.getAttribute('data-slug') ?? null);
      if (onLink === 'other-page') break;
    }
    await p.page.keyboard.press('Enter');
    await p.settled('cmd_wiki_page', 2);
    assert.deepEqual(native.callsOf('cmd_wiki_page')[1]!.args, { slug: 'other-page' });
    assert.equal(await p.page.evaluate(() => location.hash), '');
    await p.page.focus('#mindCanvas');
    await p.page.keyboard.press('ArrowRight');
    await p.page.keyboard.press('Escape');
    assert.equal(await label(), 'Mind map. Arrow keys choose a page, Enter opens it.');
    await p.close();
  });

  test('a click opens the page; links in the reader open theirs; a failed open keeps the reader', async () => {
    const native = new FakeNative({
      cmd_wiki_graph: () => ({ nodes: [node('alpha')], edges: [] }),
      cmd_wiki_page: (args) => {
        if (args.slug === 'missing') throw 'page not found';
        return page(String(args.slug), args.slug === 'other-page' ? { sources: [], body: '[[missing]]' } : {});
      },
    });
    const p = await openTestPage('/history.html', { native });
    await p.settled('cmd_auth_status');
    await showMind(p);
    await p.settled('cmd_wiki_graph');
    await p.page.clock.runFor(8000); // the layout rests, fitted
    const c = await cardCentre(p.page);
    await p.page.mouse.click(c.x, c.y);
    await p.settled('cmd_wiki_page');
    assert.deepEqual(native.callsOf('cmd_wiki_page')[0]!.args, { slug: 'alpha' });
    assert.deepEqual(await readerState(p.page), {
      hidden: false,
      title: 'Title of alpha',
      meta: [
        'mind-chip mind-chip-project:project',
        'mind-chip:#work',
        'mind-meta-hint:built from 1 day · updated 2025-03-02',
      ],
      body:
        '<p>See <a class="mind-link" href="#" data-slug="other-page">other page</a> and ' +
        '<a class="mind-link" href="#" data-slug="third">the third</a>.</p>',
    });
    await p.page.click('#mindPageBody a[data-slug="other-page"]');
    await p.settled('cmd_wiki_page', 2);
    const other = await readerState(p.page);
    assert.equal(other.title, 'Title of other-page');
    assert.equal((other.meta as string[])[2], 'mind-meta-hint:built from 0 days · updated 2025-03-02');
    await p.page.click('#mindPageBody a[data-slug="missing"]');
    await p.settled('cmd_wiki_page', 3);
    assert.deepEqual(await readerState(p.page), other);
    await p.page.click('#mindReaderClose');
    assert.equal((await readerState(p.page)).hidden, true);
    await p.close();
  });

  test('small movements still click; one movement over 2 px drags and opens nothing', async () => {
    const native = new FakeNative({
      cmd_wiki_graph: () => ({ nodes: [node('alpha')], edges: [] }),
      cmd_wiki_page: (args) => page(String(args.slug)),
    });
    const p = await openTestPage('/history.html', { native });
    await p.settled('cmd_auth_status');
    await showMind(p);
    await p.settled('cmd_wiki_graph');
    await p.page.clock.runFor(8000);
    const c = await cardCentre(p.page);
    const m = p.page.mouse;
    await m.move(c.x, c.y);
    assert.equal(await p.page.evaluate(() => document.getElementById('mindCanvas')!.style.cursor), 'pointer');
    await m.down();
    await m.move(c.x + 1, c.y + 1);
    await m.move(c.x + 2, c.y + 1);
    await m.up();
    await p.settled('cmd_wiki_page');
    await m.move(c.x, c.y);
    await m.down();
    await m.move(c.x + 3, c.y);
    await m.move(c.x + 3, c.y + 1);
    await m.up();
    await p.page.clock.runFor(100);
    assert.equal(native.callsOf('cmd_wiki_page').length, 1);
    // Far from the page the cursor is the open hand.
    await m.move(c.x + 300, c.y + 150);
    assert.equal(await p.page.evaluate(() => document.getElementById('mindCanvas')!.style.cursor), 'grab');
    await p.close();
  });

  test('delete asks, removes the page, closes the reader and reloads; cancel and failure keep it', async () => {
    let answer = 'Cancel';
    let fail = false;
    const native = new FakeNative({
      cmd_wiki_graph: () => ({ nodes: [node('alpha'), node('beta')], edges: [{ a: 0, b: 1 }] }),
      cmd_wiki_page: (args) => page(String(args.slug), { title: 'Big "plans"' }),
      cmd_wiki_delete_page: () => {
        if (fail) throw 'permission denied';
        return null;
      },
      'plugin:dialog|message': () => answer,
    });
    const p = await openTestPage('/history.html', { native });
    await p.settled('cmd_auth_status');
    await showMind(p);
    await p.settled('cmd_wiki_graph');
    await p.page.evaluate(() => (document.getElementById('mindPageDelete') as HTMLElement).click());
    await p.page.clock.runFor(50);
    assert.equal(native.callsOf('plugin:dialog|message').length, 0, 'no open page: nothing to delete');
    await p.page.evaluate(() => {
      const a = document.createElement('a');
      a.dataset.slug = 'alpha';
      document.getElementById('mindPageBody')!.append(a);
      a.click();
    });
    await p.settled('cmd_wiki_page');
    await p.page.click('#mindPageDelete');
    await p.settled('plugin:dialog|message');
    assert.deepEqual(native.callsOf('plugin:dialog|message')[0]!.args, {
      message: 'Delete "Big "plans"" from your mind map? This can\'t be undone.',
      title: 'Delete page',
      kind: 'warning',
      okLabel: 'Delete',
      cancelLabel: 'Cancel',
    });
    assert.equal(native.callsOf('cmd_wiki_delete_page').length, 0);
    answer = 'Delete';
    fail = true;
    await p.page.click('#mindPageDelete');
    await p.settled('cmd_wiki_delete_page');
    assert.equal((await readerState(p.page)).hidden, false);
    fail = false;
    await p.page.click('#mindPageDelete');
    await p.settled('cmd_wiki_delete_page', 2);
    await p.settled('cmd_wiki_graph', 2);
    assert.deepEqual(native.callsOf('cmd_wiki_delete_page')[1]!.args, { slug: 'alpha' });
    assert.equal((await readerState(p.page)).hidden, true);
    await p.close();
  });

  test('hostile titles, kinds, tags and bodies are shown as text; nothing runs', async () => {
    const native = new FakeNative({
      cmd_wiki_graph: () => ({
        // Edges to nodes that are not there are dropped.
        nodes: [node('x', HOSTILE, { kind: HOSTILE, tags: [HOSTILE], degree: 5, words: 40 })],
        edges: [{ a: 0, b: 7 }, { a: 3, b: 0 }],
      }),
      cmd_wiki_page: () =>
        page('x', {
          title: HOSTILE,
          kind: `a"><img src=x onerror="window.__pwned=2">`,
          tags: [HOSTILE],
          updated: HOSTILE,
          body: `# ${HOSTILE}\n- ${HOSTILE}\n**${HOSTILE}** [[x" onmouseover="window.__pwned=3|${HOSTILE}]]`,
        }),
    });
    const p = await openTestPage('/history.html', { native });
    await p.settled('cmd_auth_status');
    await showMind(p);
    await p.settled('cmd_wiki_graph');
    await p.page.clock.runFor(8000);
    const c = await cardCentre(p.page);
    await p.page.mouse.click(c.x, c.y);
    await p.settled('cmd_wiki_page');
    await p.page.hover('#mindPageBody a');
    const found = await p.page.evaluate(() => ({
      images: document.querySelectorAll('.view-mind img').length,
      pwned: (window as unknown as Loose).__pwned ?? null,
      title: document.getElementById('mindPageTitle')!.textContent,
      tags: Array.from(document.querySelectorAll('#mindPageBody *')).map((e) => e.tagName),
      link: (document.querySelector('#mindPageBody a') as HTMLElement).dataset.slug,
    }));
    assert.deepEqual(found, {
      images: 0,
      pwned: null,
      title: HOSTILE,
      tags: ['H3', 'UL', 'LI', 'P', 'STRONG', 'A'],
      link: 'x" onmouseover="window.__pwned=3',
    });
    await p.close();
  });
});

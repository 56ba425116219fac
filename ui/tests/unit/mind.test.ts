import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  ALPHA_DECAY,
  ALPHA_MIN,
  fitView,
  hitTest,
  layoutStep,
  neighbourSets,
  nodeRadius,
  placeNodes,
  seededRandom,
  toWorld,
  validEdges,
  zoomAt,
  type GraphNode,
  type LayoutNode,
} from '../../src/views/mind/layout.js';
import { renderWikiMarkdown } from '../../src/views/mind/markdown.js';

function graphNode(slug: string, degree = 0, words = 0): GraphNode {
  return { slug, title: slug, kind: 'idea', tags: [], words, degree };
}

function at(slug: string, x: number, y: number, radius = 5): LayoutNode {
  return { ...graphNode(slug), x, y, vx: 0, vy: 0, radius };
}

test('radius from degree and words, 4.5 at least and 17 at most', () => {
  const cases: [number, number, number][] = [
    [0, 0, 4.5],
    [1, 0, 6.9],
    [4, 500, 4.5 + 4.8 + 2],
    [0, 10_000, 7.5],
    [400, 100_000, 17],
  ];
  for (const [degree, words, radius] of cases) {
    assert.ok(Math.abs(nodeRadius(degree, words) - radius) < 1e-9, `${degree}/${words}`);
  }
});

test('new pages start on their rings, known pages keep their place', () => {
  const random = seededRandom(7);
  const nodes = Array.from({ length: 8 }, (_, i) => graphNode(`p${i}`));
  const first = placeNodes([], nodes, random);
  first.forEach((n, i) => {
    const angle = (2 * Math.PI * i) / 8;
    const ring = 120 + (i % 7) * 30;
    assert.ok(Math.abs(n.x - Math.cos(angle) * ring) <= 20, `x of ${i}`);
    assert.ok(Math.abs(n.y - Math.sin(angle) * ring) <= 20, `y of ${i}`);
    assert.equal(n.vx, 0);
  });
  first[3]!.x = 999;
  first[3]!.vx = 5;
  const again = placeNodes(first, [...nodes, graphNode('new')], random);
  assert.equal(again[3]!.x, 999);
  assert.equal(again[3]!.vx, 0);
  const fresh = again[8]!;
  const ring = 120 + (8 % 7) * 30;
  assert.ok(Math.abs(Math.hypot(fresh.x, fresh.y) - ring) <= 30);
});

test('edges out of range or malformed are dropped; neighbours go both ways', () => {
  const edges = validEdges([{ a: 0, b: 1 }, { a: 1, b: 9 }, { a: 'x', b: 0 }, null, { a: 2, b: 2 }], 3);
  assert.deepEqual(edges, [{ a: 0, b: 1 }]);
  const sets = neighbourSets(3, edges);
  assert.deepEqual([...sets[0]!], [1]);
  assert.deepEqual([...sets[1]!], [0]);
  assert.equal(sets[2]!.size, 0);
});

test('coinciding pages are pushed apart in a random direction', () => {
  const nodes = [at('a', 0, 0), at('b', 0, 0)];
  layoutStep(nodes, [], 1, seededRandom(1));
  for (const n of nodes) assert.ok(Number.isFinite(n.x) && Number.isFinite(n.y));
  assert.ok(Math.hypot(nodes[0]!.x - nodes[1]!.x, nodes[0]!.y - nodes[1]!.y) > 0);
});

test('one step: repulsion, spring, gravity, friction and the speed cap', () => {
  // Two pages 200 apart on the x axis, linked: rest length 130, so the spring pulls them in.
  const p = at('a', -100, 0);
  const q = at('b', 100, 0);
  p.degree = 1;
  q.degree = 1;
  layoutStep([p, q], [{ a: 0, b: 1 }], 1, seededRandom(1));
  const repulsion = 2600 / 40_000;
  const spring = Math.min(12, ((200 - 130) / 200) * 0.6 * 200) / 200;
  const vx = (-repulsion + 200 * spring * 0.5 + 100 * 0.012) * 0.72;
  assert.ok(Math.abs(p.vx - vx) < 1e-9, `${p.vx} vs ${vx}`);
  assert.ok(Math.abs(p.x - (-100 + vx)) < 1e-9);
  assert.ok(Math.abs(q.vx + vx) < 1e-9);
  // Far from the origin gravity alone exceeds the cap.
  const far = at('far', 10_000, 0);
  layoutStep([far], [], 1, seededRandom(1));
  assert.ok(Math.abs(Math.hypot(far.vx, far.vy) - 12) < 1e-9);
});

test('the better-linked end of a spring moves less', () => {
  const hub = at('hub', 0, 0);
  const leaf = at('leaf', 300, 0);
  hub.degree = 3;
  leaf.degree = 1;
  const before = [hub.x, leaf.x];
  layoutStep([hub, leaf], [{ a: 0, b: 1 }], 0.5, seededRandom(1));
  assert.ok(Math.abs(hub.x - before[0]!) < Math.abs(leaf.x - before[1]!));
});

test('a load cools in 412 steps; a layout of a chain settles without blowing up', () => {
  let steps = 0;
  for (let a = 1; a > ALPHA_MIN; a *= ALPHA_DECAY) steps++;
  assert.equal(steps, 412);
  let dragSteps = 0;
  for (let a = 0.25; a > ALPHA_MIN; a *= ALPHA_DECAY) dragSteps++;
  assert.ok(dragSteps >= 320);
  const random = seededRandom(3);
  const nodes = placeNodes([], Array.from({ length: 30 }, (_, i) => graphNode(`n${i}`, 2)), random);
  const edges = Array.from({ length: 29 }, (_, i) => ({ a: i, b: i + 1 }));
  for (let a = 1; a > ALPHA_MIN; a *= ALPHA_DECAY) layoutStep(nodes, edges, a, random);
  for (const n of nodes) assert.ok(Math.hypot(n.x, n.y) < 5000);
});

test('the same seed gives the same layout', () => {
  const run = () => {
    const random = seededRandom(42);
    const nodes = placeNodes([], [graphNode('a', 1), graphNode('b', 1), graphNode('c')], random);
    for (let i = 0; i < 50; i++) layoutStep(nodes, [{ a: 0, b: 1 }], 0.5, random);
    return nodes.map((n) => [n.x, n.y]);
  };
  assert.deepEqual(run(), run());
});

test('fit: margin of 54, scale between 0.25 and 1.6, box centred', () => {
  assert.equal(fitView([], 800, 600), null);
  assert.equal(fitView([at('a', 0, 0)], 19, 600), null);
  // One small circle would zoom far in: capped at 1.6.
  assert.deepEqual(fitView([at('a', 10, 20, 5)], 800, 600), { x: -16, y: -32, scale: 1.6 });
  // A box 1,000 wide in a card of 608: (608 - 108) / 1000.
  const wide = fitView([at('a', -495, 0), at('b', 495, 0)], 608, 600)!;
  assert.ok(Math.abs(wide.scale - 0.5) < 1e-9);
  assert.ok(Math.abs(wide.x) < 1e-9);
  // Never below 0.25.
  assert.equal(fitView([at('a', -1e5, 0), at('b', 1e5, 0)], 600, 600)!.scale, 0.25);
});

test('hit test: last node first, within radius + 5', () => {
  const nodes = [at('a', 0, 0, 10), at('b', 12, 0, 10)];
  const cases: [number, number, number][] = [
    [-14, 0, 0],
    [-16, 0, -1],
    [6, 0, 1],
    [27, 0, 1],
    [28, 0, -1],
  ];
  for (const [x, y, index] of cases) assert.equal(hitTest(nodes, x, y), index, `${x},${y}`);
});

test('wheel zoom keeps the world point under the pointer, between 0.3 and 3.2', () => {
  const view = { x: 30, y: -20, scale: 1 };
  const before = toWorld(view, 100, 50);
  const zoomed = zoomAt(view, -1, 100, 50);
  assert.ok(Math.abs(zoomed.scale - 1.12) < 1e-9);
  const after = toWorld(zoomed, 100, 50);
  assert.ok(Math.abs(after.x - before.x) < 1e-9 && Math.abs(after.y - before.y) < 1e-9);
  assert.ok(Math.abs(zoomAt(view, 3, 0, 0).scale - 1 / 1.12) < 1e-9);
  assert.ok(Math.abs(zoomAt(view, 0, 0, 0).scale - 1 / 1.12) < 1e-9);
  let v = view;
  for (let i = 0; i < 40; i++) v = zoomAt(v, -1, 0, 0);
  assert.equal(v.scale, 3.2);
  for (let i = 0; i < 80; i++) v = zoomAt(v, 1, 0, 0);
  assert.equal(v.scale, 0.3);
});

test('Markdown subset', () => {
  const cases: [string, string][] = [
    ['[[alpha-beta]]', '<p><a class="mind-link" href="#" data-slug="alpha-beta">alpha beta</a></p>'],
    ['[[ alpha | the first ]]', '<p><a class="mind-link" href="#" data-slug="alpha">the first</a></p>'],
    ['# Title', '<h3>Title</h3>'],
    ['## Two\n#### Note', '<h4>Two</h4><h4>Note</h4>'],
    ['##### Five', '<p>##### Five</p>'],
    ['#nospace', '<p>#nospace</p>'],
    ['* item\n- two\n• three', '<ul><li>item</li><li>two</li><li>three</li></ul>'],
    ['*word* here', '<p><em>word</em> here</p>'],
    ['a*b* c', '<p>a*b* c</p>'],
    ['**bold** and `code`', '<p><strong>bold</strong> and <code>code</code></p>'],
    ['one\ntwo\n\nthree', '<p>one two</p><p>three</p>'],
    ['- a\ntail\n\nafter', '<ul><li>a</li><p>tail</p></ul><p>after</p>'],
    ['para\n- item', '<p>para</p><ul><li>item</li></ul>'],
    ['  indented  \n', '<p>indented</p>'],
    ['', ''],
  ];
  for (const [body, html] of cases) assert.equal(renderWikiMarkdown(body).text, html, body);
});

test('Markdown never lets markup of the body through', () => {
  const hostile = [
    '<img src=x onerror=alert(1)>',
    '[[x" onclick="alert(1)|<b>label</b>]]',
    '# <script>alert(1)</script>',
    "- it's <i>",
    '**<u>x</u>**',
    '[[*a*|`b`]] *[[c]]*',
    '\u00011\u0002 [[z]]',
  ];
  for (const body of hostile) {
    const html = renderWikiMarkdown(body).text;
    const tags = html.match(/<[^>]*>/g) ?? [];
    for (const tag of tags) {
      assert.match(tag, /^<\/?(p|h3|h4|ul|li|strong|em|code|a)( class="mind-link" href="#" data-slug="[^"<>]*")?>$/, `${body}: ${tag}`);
    }
  }
  assert.equal(
    renderWikiMarkdown('[[x" onclick="y]]').text,
    '<p><a class="mind-link" href="#" data-slug="x&quot; onclick=&quot;y">x&quot; onclick=&quot;y</a></p>',
  );
});

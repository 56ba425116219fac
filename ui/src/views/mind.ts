// Mind Map view: the wiki as an animated force-directed graph, and the page reader beside it.
import { api, listen } from '../api.js';
import { confirmDialog, el, node, oneAtATime, quietly, setMarkup } from '../frame/helpers.js';
import {
  ALPHA_DECAY,
  ALPHA_MIN,
  DRAG_ALPHA,
  fitView,
  hitTest,
  neighbourSets,
  placeNodes,
  layoutStep,
  toWorld,
  validEdges,
  zoomAt,
  type Graph,
  type GraphEdge,
  type LayoutNode,
  type ViewTransform,
} from './mind/layout.js';
import { renderWikiMarkdown } from './mind/markdown.js';
import type { WikiPage } from '../answers.js';


const map = {
  nodes: [] as LayoutNode[],
  edges: [] as GraphEdge[],
  neighbours: [] as Set<number>[],
  highlighted: -1,
  alpha: 0,
  loopRunning: false,
  manualView: false,
  view: { x: 0, y: 0, scale: 1 } as ViewTransform,
  openSlug: null as string | null,
};

const pointer = {
  dragged: -1,
  panning: false,
  moved: false,
  lastX: 0,
  lastY: 0,
};

const random = () => Math.random();

function section(): HTMLElement | null {
  return document.querySelector<HTMLElement>('section.view.view-mind');
}

function card(): HTMLElement | null {
  return el<HTMLCanvasElement>('mindCanvas')?.parentElement ?? null;
}

// --- graph and frames ---------------------------------------------------------------------------

function applyGraph(graph: Graph): void {
  if (!el('mindCanvas')) return;
  map.nodes = placeNodes(map.nodes, graph.nodes, random);
  map.edges = validEdges(graph.edges, map.nodes.length);
  map.neighbours = neighbourSets(map.nodes.length, map.edges);
  map.alpha = 1;
  if (!map.loopRunning) {
    map.loopRunning = true;
    requestAnimationFrame(frame);
  }
}

function graphOf(answer: unknown): Graph {
  const g = (answer ?? {}) as Partial<Graph>;
  return { nodes: Array.isArray(g.nodes) ? g.nodes : [], edges: Array.isArray(g.edges) ? g.edges : [] };
}

async function loadGraph(): Promise<void> {
  const graph = graphOf(await api.wikiGraph());
  const empty = el('mindEmpty');
  if (empty) empty.hidden = graph.nodes.length > 0;
  applyGraph(graph);
}

// Entering the view and after a delete.
export async function loadMindGraph(): Promise<void> {
  try {
    await loadGraph();
  } catch (e) {
    console.error('mind graph load failed', e);
  }
}

function fitToCard(): void {
  const box = card();
  if (!box) return;
  const fitted = fitView(map.nodes, box.clientWidth, box.clientHeight);
  if (fitted) map.view = fitted;
}

function frame(): void {
  requestAnimationFrame(frame);
  const canvas = el<HTMLCanvasElement>('mindCanvas');
  const view = section();
  if (!canvas || !view || view.hidden) return;
  if (map.alpha > ALPHA_MIN) {
    layoutStep(map.nodes, map.edges, map.alpha, random);
    map.alpha *= ALPHA_DECAY;
    if (!map.manualView) fitToCard();
  }
  draw(canvas);
}

const EDGE_HOT = 'rgba(139, 92, 246, 0.85)';
const EDGE_DIM = 'rgba(148,155,164,0.07)';
const EDGE_PLAIN = 'rgba(148,155,164,0.18)';
const NODE_HOT = '#8b5cf6';
const NODE_DIM = 'rgba(160,166,175,0.25)';
const NODE_PLAIN = '#c6cbd3';
const LABEL_HOT = '#e8e2ff';
const LABEL_PLAIN = 'rgba(200,205,213,0.85)';

function sizeCanvas(canvas: HTMLCanvasElement, width: number, height: number): number {
  const ratio = window.devicePixelRatio || 1;
  const w = Math.round(width * ratio);
  const h = Math.round(height * ratio);
  if (canvas.width !== w || canvas.height !== h) {
    canvas.width = w;
    canvas.height = h;
    canvas.style.width = `${width}px`;
    canvas.style.height = `${height}px`;
  }
  return ratio;
}

function draw(canvas: HTMLCanvasElement): void {
  const box = canvas.parentElement;
  const ctx = canvas.getContext('2d');
  if (!box || !ctx) return;
  const width = box.clientWidth;
  const height = box.clientHeight;
  const ratio = sizeCanvas(canvas, width, height);
  const { x, y, scale } = map.view;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  ctx.setTransform(ratio * scale, 0, 0, ratio * scale, ratio * (width / 2 + x), ratio * (height / 2 + y));

  const hot = map.highlighted;
  const active = hot >= 0;
  const near = active ? (map.neighbours[hot] ?? new Set<number>()) : new Set<number>();
  for (const { a, b } of map.edges) {
    const p = map.nodes[a]!;
    const q = map.nodes[b]!;
    const touches = a === hot || b === hot;
    ctx.strokeStyle = touches ? EDGE_HOT : active ? EDGE_DIM : EDGE_PLAIN;
    ctx.lineWidth = (touches ? 1.6 : 1) / scale;
    ctx.beginPath();
    ctx.moveTo(p.x, p.y);
    ctx.lineTo(q.x, q.y);
    ctx.stroke();
  }
  map.nodes.forEach((n, i) => {
    ctx.fillStyle = i === hot ? NODE_HOT : active && !near.has(i) ? NODE_DIM : NODE_PLAIN;
    ctx.beginPath();
    ctx.arc(n.x, n.y, n.radius, 0, 2 * Math.PI);
    ctx.fill();
  });
  ctx.font = `${Math.max(10, 11 / scale)}px system-ui, sans-serif`;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'top';
  map.nodes.forEach((n, i) => {
    const labelled = active
      ? i === hot || near.has(i)
      : n.degree >= 3 || scale > 1.35;
    if (!labelled) return;
    ctx.fillStyle = i === hot ? LABEL_HOT : LABEL_PLAIN;
    ctx.fillText(String(n.title ?? ''), n.x, n.y + n.radius + 13 / scale);
  });
}

// --- mouse --------------------------------------------------------------------------------------

// The pointer relative to the card's centre, in CSS pixels.
function centred(canvas: HTMLCanvasElement, e: MouseEvent): { x: number; y: number } {
  const rect = canvas.getBoundingClientRect();
  return { x: e.clientX - rect.left - rect.width / 2, y: e.clientY - rect.top - rect.height / 2 };
}

function nodeAt(canvas: HTMLCanvasElement, e: MouseEvent): number {
  const p = centred(canvas, e);
  const w = toWorld(map.view, p.x, p.y);
  return hitTest(map.nodes, w.x, w.y);
}

function onPress(canvas: HTMLCanvasElement, e: MouseEvent): void {
  pointer.moved = false;
  pointer.lastX = e.clientX;
  pointer.lastY = e.clientY;
  const hit = nodeAt(canvas, e);
  pointer.dragged = hit;
  pointer.panning = hit < 0;
}

function onMove(canvas: HTMLCanvasElement, e: MouseEvent): void {
  const dx = e.clientX - pointer.lastX;
  const dy = e.clientY - pointer.lastY;
  pointer.lastX = e.clientX;
  pointer.lastY = e.clientY;
  const node = map.nodes[pointer.dragged];
  if (node) {
    const p = centred(canvas, e);
    const w = toWorld(map.view, p.x, p.y);
    node.x = w.x;
    node.y = w.y;
    node.vx = 0;
    node.vy = 0;
    map.highlighted = pointer.dragged;
    map.manualView = true;
    map.alpha = Math.max(map.alpha, DRAG_ALPHA);
  } else if (pointer.panning) {
    map.view = { ...map.view, x: map.view.x + dx, y: map.view.y + dy };
    map.manualView = true;
  } else {
    if (!canvas.isConnected) return;
    const hit = nodeAt(canvas, e);
    map.highlighted = hit;
    canvas.style.cursor = hit >= 0 ? 'pointer' : 'grab';
    return;
  }
  if (Math.abs(dx) + Math.abs(dy) > 2) pointer.moved = true;
}

function onRelease(): void {
  pointer.dragged = -1;
  pointer.panning = false;
}

function onClick(canvas: HTMLCanvasElement, e: MouseEvent): void {
  if (pointer.moved) return;
  const node = map.nodes[nodeAt(canvas, e)];
  if (node) void openWikiPage(node.slug);
}

function onWheel(canvas: HTMLCanvasElement, e: WheelEvent): void {
  e.preventDefault();
  const p = centred(canvas, e);
  map.view = zoomAt(map.view, e.deltaY, p.x, p.y);
  map.manualView = true;
}

function wireMouse(canvas: HTMLCanvasElement): void {
  canvas.addEventListener('mousedown', (e) => onPress(canvas, e));
  window.addEventListener('mousemove', (e) => onMove(canvas, e));
  window.addEventListener('mouseup', onRelease);
  canvas.addEventListener('click', (e) => onClick(canvas, e));
  canvas.addEventListener('wheel', (e) => onWheel(canvas, e), { passive: false });
}

// --- keyboard -----------------------------------------------------------------------------------

// The canvas takes the focus: the arrow keys step through the pages (lit as under the pointer),
// Enter or Space opens the lit one, Escape lets go of it.
const CANVAS_NAME = 'Mind map. Arrow keys choose a page, Enter opens it.';

function nameCanvas(canvas: HTMLCanvasElement): void {
  const node = map.nodes[map.highlighted];
  canvas.setAttribute(
    'aria-label',
    node ? `${String(node.title ?? '')}, page ${map.highlighted + 1} of ${map.nodes.length}` : CANVAS_NAME,
  );
}

function onKey(canvas: HTMLCanvasElement, e: KeyboardEvent): void {
  const count = map.nodes.length;
  if (count === 0) return;
  const step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[e.key];
  if (step !== undefined) {
    const from = map.highlighted >= 0 ? map.highlighted : step > 0 ? -1 : 0;
    map.highlighted = (from + step + count) % count;
  } else if ((e.key === 'Enter' || e.key === ' ') && map.nodes[map.highlighted]) {
    void openWikiPage(map.nodes[map.highlighted]!.slug);
  } else if (e.key === 'Escape') {
    map.highlighted = -1;
  } else {
    return;
  }
  e.preventDefault();
  nameCanvas(canvas);
}

function wireKeys(canvas: HTMLCanvasElement): void {
  canvas.tabIndex = 0;
  canvas.setAttribute('role', 'img');
  nameCanvas(canvas);
  canvas.addEventListener('keydown', (e) => onKey(canvas, e));
  canvas.addEventListener('blur', () => {
    map.highlighted = -1;
    nameCanvas(canvas);
  });
}

// --- reader -------------------------------------------------------------------------------------

function chip(text: string, kindClass?: string): HTMLElement {
  return node('span', kindClass ? `mind-chip ${kindClass}` : 'mind-chip', text);
}

function fillReader(page: WikiPage): void {
  const reader = el('mindReader');
  const title = el('mindPageTitle');
  const meta = el('mindPageMeta');
  const body = el('mindPageBody');
  if (!reader || !title || !meta || !body) return;
  title.textContent = String(page.title ?? '');
  const kind = String(page.kind ?? '');
  const tags = Array.isArray(page.tags) ? page.tags : [];
  const days = Array.isArray(page.sources) ? page.sources.length : 0;
  const hint = node(
    'span',
    'mind-meta-hint',
    `built from ${days} ${days === 1 ? 'day' : 'days'} · updated ${String(page.updated ?? '')}`,
  );
  meta.replaceChildren(chip(kind, `mind-chip-${kind}`), ...tags.map((t) => chip(`#${String(t)}`)), hint);
  setMarkup(body, renderWikiMarkdown(page.body));
  reader.hidden = false;
}

// Opens a page by slug (or by a link's target) in the reader.
export async function openWikiPage(slug: string): Promise<void> {
  let page: WikiPage;
  try {
    page = await api.wikiPage(slug);
  } catch (e) {
    console.error('open wiki page failed', e);
    return;
  }
  map.openSlug = String(page?.slug ?? '');
  fillReader(page);
}

async function deleteOpenPage(): Promise<void> {
  const slug = map.openSlug;
  if (slug === null) return;
  const title = el('mindPageTitle')?.textContent ?? '';
  const confirmed = await confirmDialog(
    `Delete "${title}" from your mind map? This can't be undone.`,
    { title: 'Delete page', kind: 'warning', okLabel: 'Delete', cancelLabel: 'Cancel' },
  );
  if (!confirmed) return;
  try {
    await api.wikiDeletePage(slug);
  } catch (e) {
    console.error('delete wiki page failed', e);
    return;
  }
  map.openSlug = null;
  const reader = el('mindReader');
  if (reader) reader.hidden = true;
  map.highlighted = -1;
  await loadMindGraph();
}

function wireReader(): void {
  el('mindReaderClose')?.addEventListener('click', () => {
    const reader = el('mindReader');
    if (reader) reader.hidden = true;
  });
  const deleteOnce = oneAtATime(deleteOpenPage);
  el('mindPageDelete')?.addEventListener('click', () => void deleteOnce());
  el('mindPageBody')?.addEventListener('click', (e) => {
    const link = (e.target as Element | null)?.closest?.<HTMLElement>('[data-slug]');
    if (link?.dataset.slug === undefined) return;
    e.preventDefault();  // the link's "#" is only there to make it a link the keyboard reaches
    void openWikiPage(link.dataset.slug);
  });
}

// Start-up: wires the view and subscribes "wiki-updated".
export function wireMind(): void {
  const canvas = el<HTMLCanvasElement>('mindCanvas');
  if (canvas) {
    wireMouse(canvas);
    wireKeys(canvas);
  }
  wireReader();
  listen('wiki-updated', () => {
    // A failed reload here is ignored: the map keeps what it shows.
    if (section()?.hidden === false) quietly(loadGraph);
  }).catch((e: unknown) => console.error('listen wiki-updated', e));
}

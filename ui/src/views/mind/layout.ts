// The Mind Map's force layout, view fit, hit test and zoom. Pure: no DOM; the random source is
// passed in so a seeded one gives repeatable layouts.

export type { Graph, GraphEdge, GraphNode } from '../../answers.js';
import type { GraphEdge, GraphNode } from '../../answers.js';

export interface LayoutNode extends GraphNode {
  x: number;
  y: number;
  vx: number;
  vy: number;
  radius: number;
}

// Offset of the world origin from the card's centre in CSS pixels, and the scale.
export interface ViewTransform {
  x: number;
  y: number;
  scale: number;
}

// A source of numbers in [0, 1).
export type Random = () => number;

// mulberry32: a small seeded generator for tests and benchmarks.
export function seededRandom(seed: number): Random {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export const ALPHA_MIN = 0.002;
export const ALPHA_DECAY = 0.985;
export const DRAG_ALPHA = 0.25;
export const HIT_SLOP = 5;
export const FIT_MARGIN = 54;
export const WHEEL_FACTOR = 1.12;

const REPULSION = 2600;
const MIN_SQUARED = 100;
const SPRING_REST = 120;
const SPRING_STRENGTH = 0.6;
const SPRING_MAX = 12;
const GRAVITY = 0.012;
const FRICTION = 0.72;
const MAX_SPEED = 12;

function count(value: unknown): number {
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? n : 0;
}

export function nodeRadius(degree: number, words: number): number {
  return Math.min(17, 4.5 + 2.4 * Math.sqrt(count(degree)) + Math.min(3, count(words) / 250));
}

// The graph's edges whose ends are both nodes, as numbers; anything else is dropped.
export function validEdges(edges: unknown, n: number): GraphEdge[] {
  if (!Array.isArray(edges)) return [];
  const out: GraphEdge[] = [];
  for (const e of edges as Partial<GraphEdge>[]) {
    const a = Number(e?.a);
    const b = Number(e?.b);
    if (Number.isInteger(a) && Number.isInteger(b) && a >= 0 && b >= 0 && a < n && b < n && a !== b)
      out.push({ a, b });
  }
  return out;
}

// Layout nodes for a new graph: known slugs keep their place, new ones start on a ring.
export function placeNodes(
  previous: readonly LayoutNode[],
  nodes: readonly GraphNode[],
  random: Random,
): LayoutNode[] {
  const known = new Map(previous.map((p) => [p.slug, p]));
  const n = nodes.length;
  return nodes.map((node, i) => {
    const old = known.get(node.slug);
    let x: number;
    let y: number;
    if (old) {
      x = old.x;
      y = old.y;
    } else {
      const angle = (2 * Math.PI * i) / Math.max(1, n);
      const distance = 120 + (i % 7) * 30;
      x = Math.cos(angle) * distance + (random() * 40 - 20);
      y = Math.sin(angle) * distance + (random() * 40 - 20);
    }
    return { ...node, x, y, vx: 0, vy: 0, radius: nodeRadius(node.degree, node.words) };
  });
}

// For each node index, the indices linked to it.
export function neighbourSets(n: number, edges: readonly GraphEdge[]): Set<number>[] {
  const sets = Array.from({ length: n }, () => new Set<number>());
  for (const { a, b } of edges) {
    sets[a]?.add(b);
    sets[b]?.add(a);
  }
  return sets;
}

function repel(nodes: LayoutNode[], alpha: number, random: Random): void {
  for (let i = 0; i < nodes.length; i++) {
    const p = nodes[i]!;
    for (let j = i + 1; j < nodes.length; j++) {
      const q = nodes[j]!;
      let dx = p.x - q.x;
      let dy = p.y - q.y;
      let s = dx * dx + dy * dy;
      if (s < MIN_SQUARED) {
        // Coinciding pages are pushed apart in a random direction instead of dividing by zero.
        dx = random() - 0.5;
        dy = random() - 0.5;
        s = MIN_SQUARED;
      }
      const f = ((REPULSION / s) * alpha) / Math.sqrt(s);
      p.vx += dx * f;
      p.vy += dy * f;
      q.vx -= dx * f;
      q.vy -= dy * f;
    }
  }
}

function pullSprings(nodes: LayoutNode[], edges: readonly GraphEdge[], alpha: number): void {
  for (const { a, b } of edges) {
    const p = nodes[a];
    const q = nodes[b];
    if (!p || !q) continue;
    const ex = q.x - p.x;
    const ey = q.y - p.y;
    const length = Math.max(1, Math.hypot(ex, ey));
    const rest = SPRING_REST + p.radius + q.radius;
    const dp = Math.max(1, p.degree);
    const dq = Math.max(1, q.degree);
    let u = ((length - rest) / length) * alpha * (SPRING_STRENGTH / Math.min(dp, dq));
    if (Math.abs(u * length) > SPRING_MAX) u = (Math.sign(u) * SPRING_MAX) / length;
    // Each end moves in proportion to the other end's degree.
    const f = dp / (dp + dq);
    q.vx -= ex * u * f;
    q.vy -= ey * u * f;
    p.vx += ex * u * (1 - f);
    p.vy += ey * u * (1 - f);
  }
}

function integrate(nodes: LayoutNode[], alpha: number): void {
  for (const node of nodes) {
    node.vx = (node.vx - node.x * GRAVITY * alpha) * FRICTION;
    node.vy = (node.vy - node.y * GRAVITY * alpha) * FRICTION;
    const speed = Math.hypot(node.vx, node.vy);
    if (speed > MAX_SPEED) {
      node.vx *= MAX_SPEED / speed;
      node.vy *= MAX_SPEED / speed;
    }
    node.x += node.vx;
    node.y += node.vy;
  }
}

// One step of the layout at temperature alpha: repulsion, springs, then gravity and friction.
export function layoutStep(
  nodes: LayoutNode[],
  edges: readonly GraphEdge[],
  alpha: number,
  random: Random,
): void {
  repel(nodes, alpha, random);
  pullSprings(nodes, edges, alpha);
  integrate(nodes, alpha);
}

// The transform that fits every circle into the card with a margin, or null when it cannot.
export function fitView(
  nodes: readonly LayoutNode[],
  cardWidth: number,
  cardHeight: number,
): ViewTransform | null {
  if (nodes.length === 0 || cardWidth < 20 || cardHeight < 20) return null;
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const n of nodes) {
    minX = Math.min(minX, n.x - n.radius);
    minY = Math.min(minY, n.y - n.radius);
    maxX = Math.max(maxX, n.x + n.radius);
    maxY = Math.max(maxY, n.y + n.radius);
  }
  const width = Math.max(1, maxX - minX);
  const height = Math.max(1, maxY - minY);
  const margin = 2 * FIT_MARGIN;
  const scale = Math.max(
    0.25,
    Math.min((cardWidth - margin) / width, (cardHeight - margin) / height, 1.6),
  );
  return { x: -((minX + maxX) / 2) * scale, y: -((minY + maxY) / 2) * scale, scale };
}

// The last node whose centre lies within its radius plus the slop of the world point, or -1.
export function hitTest(nodes: readonly LayoutNode[], x: number, y: number): number {
  for (let i = nodes.length - 1; i >= 0; i--) {
    const n = nodes[i]!;
    if (Math.hypot(n.x - x, n.y - y) <= n.radius + HIT_SLOP) return i;
  }
  return -1;
}

// A point relative to the card's centre (CSS pixels) in world units.
export function toWorld(view: ViewTransform, px: number, py: number): { x: number; y: number } {
  return { x: (px - view.x) / view.scale, y: (py - view.y) / view.scale };
}

// One wheel step about a point relative to the card's centre; the world point stays under it.
export function zoomAt(view: ViewTransform, deltaY: number, px: number, py: number): ViewTransform {
  const factor = deltaY < 0 ? WHEEL_FACTOR : 1 / WHEEL_FACTOR;
  const scale = Math.min(3.2, Math.max(0.3, view.scale * factor));
  const world = toWorld(view, px, py);
  return { x: px - world.x * scale, y: py - world.y * scale, scale };
}

// The recording indicator's display rules. Pure: no DOM.

export const SEGMENTS = 8;
const BASE_HEIGHT_PX = 4;
const MAX_RISE_PX = 14;

function finiteOrZero(value: unknown): number {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

// How many meter segments a level lights: the nearest whole number to level x 8 x 1.4 (a half
// goes up). A count above 8 lights all eight.
export function litSegments(level: unknown): number {
  return Math.max(0, Math.floor(finiteOrZero(level) * SEGMENTS * 1.4 + 0.5));
}

// The height in px of segment `index` when lit; unlit segments stay at 4 px.
export function segmentHeight(level: unknown, index: number): number {
  if (index >= litSegments(level)) return BASE_HEIGHT_PX;
  return BASE_HEIGHT_PX + Math.min(MAX_RISE_PX, finiteOrZero(level) * 30 + index);
}

function pad2(n: number): string {
  return String(n).padStart(2, '0');
}

// Elapsed recording time as MM:SS; minutes keep growing past 99 ("100:00").
export function formatElapsed(elapsedMs: unknown): string {
  const s = Math.max(0, Math.floor(finiteOrZero(elapsedMs) / 1000));
  return `${pad2(Math.floor(s / 60))}:${pad2(s % 60)}`;
}

// A window position after the pointer moved from (startX, startY) to (x, y) in CSS pixels:
// computed from the drag's start, scaled to physical pixels, rounded to whole pixels.
export function dragTarget(
  start: { pointerX: number; pointerY: number; windowX: number; windowY: number },
  pointerX: number,
  pointerY: number,
  ratio: number,
): { x: number; y: number } {
  const scale = Number.isFinite(ratio) && ratio > 0 ? ratio : 1;
  return {
    x: Math.round(start.windowX + (pointerX - start.pointerX) * scale),
    y: Math.round(start.windowY + (pointerY - start.pointerY) * scale),
  };
}

// The recording indicator's page: a pill with a dot that cancels, a level meter and the elapsed
// time, driven by "recording-tick" and "mode-change"; dragging the pill moves its window.
import { api, listen, outerPosition, setPosition } from './api.js';
import { dragTarget, formatElapsed, litSegments, SEGMENTS, segmentHeight } from './indicator/model.js';

interface DragStart {
  pointerX: number;
  pointerY: number;
  windowX: number;
  windowY: number;
}

const bar = document.getElementById('bar') as HTMLElement;
const dot = document.getElementById('dot') as HTMLElement;
const elapsed = document.getElementById('elapsed') as HTMLElement;
const segments = Array.from(document.querySelectorAll<HTMLElement>('#meter .bar-segment'));

let drag: DragStart | null = null;
let dragPointer: number | null = null;
// The pointer pressed on the pill whose window-position read is still under way.
let pressedPointer: number | null = null;

function showLevel(level: unknown): void {
  const lit = litSegments(level);
  segments.forEach((segment, i) => {
    segment.classList.toggle('active', i < lit);
    segment.style.height = `${segmentHeight(level, i)}px`;
  });
}

function onTick(payload: unknown): void {
  const tick = (payload ?? {}) as { level?: unknown; elapsed_ms?: unknown };
  showLevel(tick.level);
  elapsed.textContent = formatElapsed(tick.elapsed_ms);
}

function onModeChange(payload: unknown): void {
  const state = (payload as { state?: unknown } | null)?.state;
  dot.classList.toggle('transcribing', state === 'transcribing');
}

// A press on the dot never starts a drag; a click on it cancels the recording.
dot.addEventListener('pointerdown', (e) => e.stopPropagation());
dot.addEventListener('click', () => {
  api.cancelRecording().catch(() => {});
});

bar.addEventListener('pointerdown', (e) => {
  if (e.button !== 0 || drag) return;
  e.preventDefault();
  const pointerId = e.pointerId;
  const pointerX = e.screenX;
  const pointerY = e.screenY;
  pressedPointer = pointerId;
  outerPosition()
    .then((pos) => {
      // Released before the position came back: no drag.
      if (pressedPointer !== pointerId) return;
      pressedPointer = null;
      drag = { pointerX, pointerY, windowX: Number(pos.x), windowY: Number(pos.y) };
      dragPointer = pointerId;
      try {
        bar.setPointerCapture(pointerId);
      } catch {
        // The pointer is gone already; its release ends the drag.
      }
      bar.classList.add('dragging');
    })
    .catch(() => {
      if (pressedPointer === pointerId) pressedPointer = null;
    });
});

bar.addEventListener('pointermove', (e) => {
  if (!drag || e.pointerId !== dragPointer) return;
  const target = dragTarget(drag, e.screenX, e.screenY, window.devicePixelRatio || 1);
  setPosition(target).catch(() => {});
});

function endDrag(e: PointerEvent): void {
  if (e.pointerId === pressedPointer) pressedPointer = null;
  if (e.pointerId !== dragPointer) return;
  try {
    bar.releasePointerCapture(e.pointerId);
  } catch {
    // ignored: the capture may be gone already
  }
  drag = null;
  dragPointer = null;
  bar.classList.remove('dragging');
}
bar.addEventListener('pointerup', endDrag);
bar.addEventListener('pointercancel', endDrag);

if (segments.length !== SEGMENTS) console.error('indicator: expected 8 meter segments');
listen('recording-tick', (e) => onTick(e.payload)).catch((e: unknown) => console.error(e));
listen('mode-change', (e) => onModeChange(e.payload)).catch((e: unknown) => console.error(e));

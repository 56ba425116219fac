// Small DOM helpers of the main window's page.

// The element with this id, or null.
export function el<T extends HTMLElement = HTMLElement>(id: string): T | null {
  return document.getElementById(id) as T | null;
}

// A new element with its class (when not empty) and its text (when given, as textContent).
export function node<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  className = '',
  text?: string,
): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

// Writes plain text into the element with this id, when there is one.
export function setText(id: string, text: string): void {
  const target = el(id);
  if (target) target.textContent = text;
}

// Every element matching the selector, as an array.
export function all<T extends Element = HTMLElement>(selector: string, root: ParentNode = document): T[] {
  return Array.from(root.querySelectorAll<T>(selector));
}

// Runs a routine and writes its failure, sync or async, to the console with a short context.
export function guarded(context: string, routine: () => unknown): void {
  try {
    const result = routine();
    if (result instanceof Promise) result.catch((e: unknown) => console.error(context, e));
  } catch (e) {
    console.error(context, e);
  }
}

// Runs a routine and ignores its failure, sync or async.
export function quietly(routine: () => unknown): void {
  try {
    const result = routine();
    if (result instanceof Promise) result.catch(() => {});
  } catch {
    // ignored by design
  }
}

// Shows a status line's text; a failure adds the class "error", the next attempt removes it.
export function setStatus(status: HTMLElement | null, text: string, isError = false): void {
  if (!status) return;
  status.textContent = text;
  status.classList.toggle('error', isError);
}

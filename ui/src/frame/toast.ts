// Toasts: short messages at the bottom right that leave by themselves. Any number may stand.
import { lineIcons } from './icons.js';
import { setMarkup } from './markup.js';

export const TOAST_SHOWN_MS = 4000;
export const TOAST_LEAVE_MS = 400;

export function showToast(text: string, icon?: string): void {
  const stack = document.getElementById('toastStack');
  if (!stack) return;
  const toast = document.createElement('div');
  toast.className = 'toast';
  const slot = document.createElement('span');
  slot.className = 'toast-icon';
  if (icon && Object.hasOwn(lineIcons, icon)) setMarkup(slot, lineIcons[icon]);
  const body = document.createElement('span');
  body.className = 'toast-text';
  body.textContent = text;
  toast.append(slot, body);
  stack.append(toast);
  requestAnimationFrame(() => toast.classList.add('toast-show'));
  setTimeout(() => {
    toast.classList.remove('toast-show');
    toast.classList.add('toast-leave');
    setTimeout(() => toast.remove(), TOAST_LEAVE_MS);
  }, TOAST_SHOWN_MS);
}

// The yes/no confirmation through the native message dialog.
import { messageDialog, type MessageKind } from '../api.js';

export interface ConfirmOptions {
  title?: string;
  kind?: MessageKind;
  okLabel?: string;
  cancelLabel?: string;
}

// A confirmation is showing: a second request meanwhile (a second click on the same button, or
// on another destructive one) is answered "no" without a second dialog.
let showing = false;

// Wraps a click handler so that a click while an earlier run of it is still pending (its dialog
// open, its command under way) is ignored.
export function oneAtATime(action: () => Promise<void>): () => Promise<void> {
  let pending = false;
  return async () => {
    if (pending) return;
    pending = true;
    try {
      await action();
    } finally {
      pending = false;
    }
  };
}

// True exactly when the user pressed the OK button. A plain text in place of the options is the
// title. Without labels the dialog shows the preset Yes/No pair.
export async function confirmDialog(
  message: string,
  options: ConfirmOptions | string = {},
): Promise<boolean> {
  const opts: ConfirmOptions = typeof options === 'string' ? { title: options } : options;
  const okLabel = opts.okLabel ?? 'Yes';
  const cancelLabel = opts.cancelLabel ?? 'No';
  if (showing) return false;
  showing = true;
  try {
    const answer = await messageDialog(message, {
      title: opts.title,
      kind: opts.kind,
      okLabel,
      cancelLabel,
    });
    return answer === okLabel;
  } catch (e) {
    // A dialog that could not be shown confirms nothing.
    console.error('confirmation dialog failed', e);
    return false;
  } finally {
    showing = false;
  }
}

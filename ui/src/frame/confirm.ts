// The yes/no confirmation through the native message dialog.
import { messageDialog, type MessageKind } from '../api.js';

export interface ConfirmOptions {
  title?: string;
  kind?: MessageKind;
  okLabel?: string;
  cancelLabel?: string;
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
  }
}

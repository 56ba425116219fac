// Upload view: transcribes an audio file chosen through the native file chooser.
import { AUDIO_FILTER, api, openFileDialog } from '../api.js';
import { el, setStatus } from '../frame/helpers.js';

export const STATUS_LIMIT = 240;

let chosenPath: string | null = null;

function button(id: string): HTMLButtonElement | null {
  return el<HTMLButtonElement>(id);
}

// The last component of a path, with either separator.
export function fileLabel(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

// An error text as the status line shows it: at most 240 characters and an ellipsis.
export function cutStatus(text: string): string {
  const chars = Array.from(text);
  return chars.length > STATUS_LIMIT ? `${chars.slice(0, STATUS_LIMIT).join('')}…` : text;
}

async function chooseFile(): Promise<void> {
  let answer: string | string[] | null;
  try {
    answer = await openFileDialog({ multiple: false, directory: false, filters: [AUDIO_FILTER] });
  } catch (e) {
    console.error('file pick failed', e);
    return;
  }
  const path = Array.isArray(answer) ? answer[0] : answer;
  if (typeof path !== 'string' || path === '') return;
  chosenPath = path;
  const label = el('uploadFilename');
  if (label) label.textContent = fileLabel(path);
  const transcribe = button('uploadTranscribe');
  if (transcribe) transcribe.disabled = false;
  setStatus(el('uploadStatus'), '');
}

async function transcribe(): Promise<void> {
  if (chosenPath === null) return;
  const buttons = [button('uploadTranscribe'), button('uploadChoose')];
  for (const b of buttons) if (b) b.disabled = true;
  const status = el('uploadStatus');
  const card = el('uploadResultCard');
  setStatus(status, 'Transcribing… this can take a while for long files.');
  if (card) card.hidden = true;
  const save = el<HTMLInputElement>('uploadSaveHistory')?.checked ?? false;
  try {
    const text = await api.transcribeUpload(chosenPath, save);
    const result = el('uploadResultText');
    if (result) result.textContent = typeof text === 'string' ? text : String(text ?? '');
    if (card) card.hidden = false;
    setStatus(status, 'Done.');
  } catch (e) {
    const message = e === undefined || e === null || e === '' ? 'transcription failed' : String(e);
    setStatus(status, cutStatus(message), true);
  } finally {
    for (const b of buttons) if (b) b.disabled = false;
  }
}

export function wireUpload(): void {
  el('uploadChoose')?.addEventListener('click', () => void chooseFile());
  el('uploadTranscribe')?.addEventListener('click', () => void transcribe());
  el('uploadCopy')?.addEventListener('click', () => {
    const text = el('uploadResultText')?.textContent ?? '';
    if (text) api.copyToClipboard(text).catch((e: unknown) => console.error('copy transcript', e));
  });
}

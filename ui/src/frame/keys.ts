// The nine views of the main window, in the order of their sections.
export const VIEW_KEYS = [
  'home',
  'insights',
  'mind',
  'coach',
  'upload',
  'meeting',
  'logs',
  'dev',
  'settings',
] as const;

export type ViewKey = (typeof VIEW_KEYS)[number];

export function isViewKey(value: unknown): value is ViewKey {
  return typeof value === 'string' && (VIEW_KEYS as readonly string[]).includes(value);
}

export type ShowView = (key: ViewKey) => void;

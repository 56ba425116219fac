// The colour theme: "light" and "dark" are explicit; anything else lets the system decide.

export type Theme = 'system' | 'light' | 'dark';

export function applyTheme(theme: string | null | undefined): void {
  const root = document.documentElement;
  const value = theme ?? 'system';
  if (value === 'light' || value === 'dark') {
    root.dataset.theme = value;
  } else {
    delete root.dataset.theme;
  }
  for (const option of Array.from(document.querySelectorAll<HTMLElement>('.theme-option'))) {
    option.classList.toggle('active', option.dataset.theme === value);
  }
}

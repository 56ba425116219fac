// Version texts as the update check compares them. Pure.

// One leading "v" or "V" removed, then trimmed.
export function normaliseVersion(text: unknown): string {
  return String(text ?? '')
    .replace(/^[vV]/, '')
    .trim();
}

function numericParts(version: string): number[] {
  return version.split('.').map((part) => {
    const digits = /^\d+/.exec(part);
    return digits ? Number(digits[0]) : 0;
  });
}

// True when a is a later version than b; parts compare as numbers, a missing part counts as 0.
export function isNewerVersion(a: string, b: string): boolean {
  const left = numericParts(a);
  const right = numericParts(b);
  for (let i = 0; i < Math.max(left.length, right.length); i++) {
    const x = left[i] ?? 0;
    const y = right[i] ?? 0;
    if (x !== y) return x > y;
  }
  return false;
}

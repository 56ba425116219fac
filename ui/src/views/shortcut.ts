// Shortcut recorder. Hooks of the frame, empty until the recorder is built.

// Start-up, on systems other than macOS: forwards the page's key events to the native side.
export function installKeyForwarding(): void {}

// Start-up: the shortcut dialog's opener.
export function wireShortcutDialog(): void {}

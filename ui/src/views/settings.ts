// Settings view: account, shortcuts, theme, options, updates, feedback. Hooks of the frame, empty
// until the view is built.

// Start-up: the theme picker (writes the settings' theme and the "theme" storage entry).
export function wireThemePicker(): void {}

// Start-up: wires the view's controls.
export function wireSettings(): void {}

// Start-up and entering the view: reads the settings and refills the form.
export async function loadSettingsForm(): Promise<void> {}

// Start-up: the update check and support buttons.
export function wireUpdateAndSupport(): void {}

// After a sign-in inside the onboarding overlay: the account card.
export async function refreshAccountSection(): Promise<void> {}

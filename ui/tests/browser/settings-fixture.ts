// A settings record and a native side that keeps it, as settings.json does, for the view tests.
import { FakeNative, recorded } from './harness.js';

// The record the binary answers, with the values these tests expect.
export const RECORD: Record<string, unknown> = {
  ...recorded('cmd_get_settings'),
  microphone_id: null,
  hotkey_push_to_talk: 'Ctrl+Alt+KeyK',
  hotkey_toggle: 'Ctrl+Win+Space',
  vocabulary: 'Vilnius',
  beep_on_start: true,
  beep_on_stop: false,
  type_into_focused_app: true,
  save_to_history: false,
  ai_cleanup: true,
  language: 'en',
  auto_record_meetings: true,
  theme: 'system',
  meeting_language: 'auto',
  onboarding_done: true,
  dev_panel: false,
  hands_free_double_tap: true,
  hotkeys_migrated: false,
};

export type SettingsNative = FakeNative & {
  // Another writer (the bridge, the shell) changing keys of the file.
  writeElsewhere(changes: Record<string, unknown>): void;
};

// Each update puts its changes over the record and answers the whole record; each get reads it.
export function settingsNative(record: Record<string, unknown> = RECORD): SettingsNative {
  let stored: Record<string, unknown> = structuredClone(record);
  const native = new FakeNative({
    cmd_get_settings: () => structuredClone(stored),
    cmd_update_settings: (args) => {
      stored = { ...stored, ...structuredClone(args.changes as Record<string, unknown>) };
      return structuredClone(stored);
    },
    cmd_get_autolaunch: () => false,
    cmd_store_build: () => recorded('cmd_store_build'),
    cmd_set_onboarding_done: () => null,
  });
  return Object.assign(native, {
    writeElsewhere(changes: Record<string, unknown>) {
      stored = { ...stored, ...changes };
    },
  });
}

// Texts from the native side that would run script if they were taken as markup.
export const HOSTILE = [
  '<img src=x onerror="window.__pwned=1">',
  '"><svg onload="window.__pwned=1">',
  "'; window.__pwned=1; '",
  '<script>window.__pwned=1</script>',
];

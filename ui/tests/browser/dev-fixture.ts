// The values of a diagnostics record of a signed-in install and the Dev view's text of it, for
// the Dev tests (dev.test.ts puts them over the record the binary answers). No page here.
export const DIAGNOSTICS = {
  version: '0.2.4',
  platform: 'linux x86_64',
  signed_in_as: 'ann@example.com',
  backend_url: 'https://api.quorbin.example',
  history_entries: 42,
  history_errors: 3,
  meetings: 2,
  onboarding_done: true,
  settings_path: '/home/ann/.local/share/com.quorbin.app/settings.json',
  log_dir: '/home/ann/.local/state/com.quorbin.app/logs',
  meeting_bridge: null,
};

export const DIAGNOSTICS_TEXT = [
  'version        0.2.4',
  'platform       linux x86_64',
  'signed in as   ann@example.com',
  'backend        https://api.quorbin.example',
  'history        42 entries (3 errors)',
  'meetings       2',
  'onboarding     done',
  'settings       /home/ann/.local/share/com.quorbin.app/settings.json',
  'logs           /home/ann/.local/state/com.quorbin.app/logs',
].join('\n');

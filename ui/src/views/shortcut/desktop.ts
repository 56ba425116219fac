// The Shortcut section's words for the session Dictora runs in. Under X11 the key tap hears the
// chords and nothing is added; in a Wayland session the desktop runs `dictora --chord` for them:
// sway and Hyprland bind it in their config, GNOME gets its custom shortcut from a button (it runs
// a command on press only, so there the shortcut starts and stops hands-free), and KDE Plasma
// holds the push-to-talk chord itself once it has a key.
import { api } from '../../api.js';
import type { DesktopSession } from '../../answers.js';
import { el, node, setStatus } from '../../frame/helpers.js';

export const GNOME_HOLD_TEXT =
  'Holding the chord for push-to-talk works on X11, KDE Plasma, sway and Hyprland; on GNOME press the shortcut to start and again to stop.';

// KGlobalAccel takes no modifier-only chord, such as the default Ctrl+Win.
export const KDE_KEY_TEXT =
  'Plasma\'s global shortcuts need a key besides the modifiers: a chord of modifiers alone (such as Ctrl+Win) cannot be held there, so choose one like Ctrl+Alt+D for push-to-talk.';

// The config lines of sway and Hyprland for a command ending in "--chord ".
export function compositorLines(command: string): { sway: string[]; hyprland: string[] } {
  return {
    sway: [
      `bindsym --no-repeat Ctrl+Mod4+d exec ${command}press`,
      `bindsym --release Ctrl+Mod4+d exec ${command}release`,
      `bindsym Ctrl+Mod4+space exec ${command}toggle`,
    ],
    hyprland: [
      `bind = CTRL SUPER, D, exec, ${command}press`,
      `bindr = CTRL SUPER, D, exec, ${command}release`,
      `bind = CTRL SUPER, space, exec, ${command}toggle`,
    ],
  };
}

function linesBlock(title: string, lines: string[]): HTMLElement[] {
  return [node('p', 'shortcut-desktop-title', title), node('pre', 'shortcut-desktop-lines', lines.join('\n'))];
}

// The words (and the GNOME button) for `session`; hidden under X11.
export function showDesktopSession(session: DesktopSession): void {
  const box = el('shortcutDesktop');
  const gnome = el('gnomeShortcutRow');
  if (!box) return;
  box.hidden = session.kind === 'x11';
  if (gnome) gnome.hidden = session.kind !== 'gnome-wayland';
  const parts: HTMLElement[] = [];
  if (session.kind === 'wlroots-wayland') {
    const lines = compositorLines(session.command);
    parts.push(
      node('p', '', 'In this Wayland session your compositor runs the chords: bind them in your config.'),
      ...linesBlock('sway (~/.config/sway/config):', lines.sway),
      ...linesBlock('Hyprland (~/.config/hypr/hyprland.conf):', lines.hyprland),
    );
  } else if (session.kind === 'gnome-wayland') {
    parts.push(
      node('p', '', 'In this GNOME Wayland session a GNOME keyboard shortcut starts and stops hands-free dictation on your hands-free chord.'),
      node('p', '', GNOME_HOLD_TEXT),
    );
  } else if (session.kind === 'kde-wayland') {
    parts.push(
      node('p', '', 'In this KDE Plasma Wayland session Dictora registers your push-to-talk chord with Plasma\'s global shortcuts: hold it to dictate.'),
      node('p', '', KDE_KEY_TEXT),
    );
  } else if (session.kind !== 'x11') {
    parts.push(
      node('p', '', 'In this Wayland session bind a key in your desktop\'s keyboard settings to run:'),
      node('pre', 'shortcut-desktop-lines', `${session.command}toggle`),
    );
  }
  box.replaceChildren(...parts);
}

async function refreshDesktopSession(): Promise<void> {
  try {
    showDesktopSession(await api.desktopSession());
  } catch (e) {
    console.error('desktop session', e);
  }
}

// Start-up: the words for this session (its kind stays for the life of the process), and the
// GNOME button, which writes the shortcut and says which keys it took.
export function wireGnomeShortcut(): void {
  void refreshDesktopSession();
  const button = el<HTMLButtonElement>('addGnomeShortcut');
  button?.addEventListener('click', () => {
    const status = el('gnomeShortcutStatus');
    button.disabled = true;
    api
      .addGnomeShortcut()
      .then((r) => setStatus(status, `Added: press ${r.binding} to start and again to stop.`))
      .catch((e: unknown) => setStatus(status, String(e), true))
      .finally(() => {
        button.disabled = false;
      });
  });
}

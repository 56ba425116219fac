/*
 * Builds a table from each keysym a layout can type to its key code and modifiers, then uses it to
 * split a text into runs of keys and runs for the clipboard. from_keymap fills the table once by
 * walking key codes and their levels; stroke_for and plan only read it. key_events stands apart
 * from the table: it takes finished strokes and turns them into presses and releases.
 */
#include "native/linux/portal/key_plan.h"

#include <glib.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>

namespace portal {
namespace {

// xkbcommon key codes are the Linux ones plus 8.
constexpr std::uint32_t kXkbOffset = 8;

// A mask is 0 when the keymap lacks that modifier, and a key is empty when no key gives its
// keysym. The keys are Linux codes, with the xkb offset already taken off.
struct Modifiers {
  xkb_mod_mask_t shift = 0;
  xkb_mod_mask_t level3 = 0;
  std::optional<std::uint32_t> shift_key;
  std::optional<std::uint32_t> level3_key;
};

// The key whose base level gives `sym`: `preferred` when it does (the key users press), else
// the first.
std::optional<std::uint32_t> key_giving(xkb_keymap* keymap, std::uint32_t layout, xkb_keysym_t sym,
                                        xkb_keycode_t preferred) {
  const xkb_keysym_t* syms = nullptr;
  // Exactly one keysym is required: a key with none or several on this level cannot stand for
  // `sym`.
  if (xkb_keymap_key_get_syms_by_level(keymap, preferred, layout, 0, &syms) == 1 &&
      syms[0] == sym) {
    return preferred - kXkbOffset;
  }
  for (xkb_keycode_t kc = xkb_keymap_min_keycode(keymap); kc <= xkb_keymap_max_keycode(keymap);
       ++kc) {
    int n = xkb_keymap_key_get_syms_by_level(keymap, kc, layout, 0, &syms);
    // The test against kXkbOffset keeps the unsigned subtraction from wrapping round.
    if (n == 1 && syms[0] == sym && kc >= kXkbOffset) return kc - kXkbOffset;
  }
  return std::nullopt;
}

Modifiers modifiers_of(xkb_keymap* keymap, std::uint32_t layout) {
  Modifiers m;
  auto bit = [&](const char* name) -> xkb_mod_mask_t {
    xkb_mod_index_t i = xkb_keymap_mod_get_index(keymap, name);
    // Shifting by the invalid index would be undefined; a mask of 0 simply matches no level.
    return i == XKB_MOD_INVALID ? 0 : xkb_mod_mask_t{1} << i;
  };
  m.shift = bit(XKB_MOD_NAME_SHIFT);
  // XKB layouts usually put the AltGr (third level) shift on Mod5.
  m.level3 = bit("Mod5");
  m.shift_key = key_giving(keymap, layout, XKB_KEY_Shift_L, kXkbOffset + 42);
  m.level3_key = key_giving(keymap, layout, XKB_KEY_ISO_Level3_Shift, kXkbOffset + 100);
  return m;
}

// The modifier keys for a level's mask, when only Shift and AltGr make it.
std::optional<std::vector<std::uint32_t>> keys_for_mask(const Modifiers& m, xkb_mod_mask_t mask) {
  // A level that needs another modifier, such as Caps Lock or Num Lock, is refused. A mask of 0
  // passes and gives an empty list: the key alone is enough.
  if ((mask & ~(m.shift | m.level3)) != 0) return std::nullopt;
  std::vector<std::uint32_t> keys;
  // Shift comes before AltGr in each list. key_events compares lists from the front, so a fixed
  // order lets neighbouring strokes share held keys.
  if (mask & m.shift) {
    if (!m.shift_key) return std::nullopt;
    keys.push_back(*m.shift_key);
  }
  if (mask & m.level3) {
    if (!m.level3_key) return std::nullopt;
    keys.push_back(*m.level3_key);
  }
  return keys;
}

// The cheapest way to reach one level of a key: the mask with the fewest modifier keys.
std::optional<std::vector<std::uint32_t>> level_modifiers(xkb_keymap* keymap, const Modifiers& m,
                                                          xkb_keycode_t kc, std::uint32_t layout,
                                                          xkb_level_index_t level) {
  xkb_mod_mask_t masks[16];
  // One level can have several masks, for example Shift or Caps Lock for a capital; at most 16 are
  // looked at.
  std::size_t n = xkb_keymap_key_get_mods_for_level(keymap, kc, layout, level, masks, 16);
  std::optional<std::vector<std::uint32_t>> best;
  for (std::size_t i = 0; i < n; ++i) {
    auto keys = keys_for_mask(m, masks[i]);
    if (keys && (!best || keys->size() < best->size())) best = std::move(keys);
  }
  return best;
}

xkb_keysym_t keysym_for(char32_t c) {
  if (c == '\n' || c == '\r') return XKB_KEY_Return;
  if (c == '\t') return XKB_KEY_Tab;
  // Other control characters get no keysym, so stroke_for finds nothing and plan leaves them in
  // the clipboard text.
  if (c < 0x20 || c == 0x7F) return XKB_KEY_NoSymbol;
  return xkb_utf32_to_keysym(c);
}

}  // namespace

KeyPlan KeyPlan::from_keymap(xkb_keymap* keymap, std::uint32_t layout) {
  KeyPlan plan;
  Modifiers m = modifiers_of(keymap, layout);
  // Codes must be walked upwards: the comparison below replaces an entry only for fewer modifiers,
  // so the first key found wins a tie.
  for (xkb_keycode_t kc = xkb_keymap_min_keycode(keymap); kc <= xkb_keymap_max_keycode(keymap);
       ++kc) {
    // X11 key codes end at 255: higher keys would not reach XWayland's windows.
    if (kc < kXkbOffset || kc > 255) continue;
    xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, kc, layout);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
      const xkb_keysym_t* syms = nullptr;
      // The table is looked up by a single keysym, so levels with none or several are left out.
      if (xkb_keymap_key_get_syms_by_level(keymap, kc, layout, level, &syms) != 1) continue;
      auto mods = level_modifiers(keymap, m, kc, layout, level);
      if (!mods) continue;
      auto found = plan.by_keysym_.find(syms[0]);
      // Fewer modifiers first; among equals the lower key code (the main block before the keypad).
      if (found == plan.by_keysym_.end() || found->second.modifiers.size() > mods->size()) {
        plan.by_keysym_[syms[0]] = KeyStroke{std::move(*mods), kc - kXkbOffset};
      }
    }
  }
  return plan;
}

tl::expected<KeyPlan, std::string> KeyPlan::from_layout_name(const std::string& layout) {
  std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> ctx(
      xkb_context_new(XKB_CONTEXT_NO_FLAGS), xkb_context_unref);
  if (!ctx) return tl::unexpected(std::string("xkb context failed"));
  // The fields left null (rules, model, variant, options) take xkbcommon's defaults.
  xkb_rule_names names{};
  names.layout = layout.c_str();
  std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
      xkb_keymap_new_from_names(ctx.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS), xkb_keymap_unref);
  if (!keymap) return tl::unexpected("no keymap for layout " + layout);
  // The plan keeps its own table and no pointer to the keymap, so both xkb objects can be released
  // on return.
  return from_keymap(keymap.get());
}

std::optional<KeyStroke> KeyPlan::stroke_for(char32_t c) const {
  xkb_keysym_t sym = keysym_for(c);
  if (sym == XKB_KEY_NoSymbol) return std::nullopt;
  auto found = by_keysym_.find(sym);
  if (found == by_keysym_.end()) return std::nullopt;
  return found->second;
}

// `held` is a stack of the modifiers now down. Two strokes with Shift and then one without give:
// Shift down, first key down and up, second key down and up, Shift up, third key down and up.
std::vector<KeyEvent> key_events(const std::vector<KeyStroke>& strokes) {
  std::vector<KeyEvent> events;
  std::vector<std::uint32_t> held;
  // Releases the held modifiers after the first `keep`, last pressed first.
  auto release_to = [&](std::size_t keep) {
    while (held.size() > keep) {
      events.push_back({held.back(), false, true});
      held.pop_back();
    }
  };
  for (const auto& s : strokes) {
    // The held modifiers that start this stroke's own list stay down, in their order.
    std::size_t same = 0;
    // Only a common start counts. With Shift and AltGr held and a stroke that needs AltGr alone,
    // nothing matches at the front: both are released and AltGr is pressed again.
    while (same < held.size() && same < s.modifiers.size() && held[same] == s.modifiers[same]) {
      ++same;
    }
    // Releases come before the new presses, or a leftover modifier would change the level of this
    // stroke's key.
    release_to(same);
    for (std::size_t i = same; i < s.modifiers.size(); ++i) {
      events.push_back({s.modifiers[i], true, true});
      held.push_back(s.modifiers[i]);
    }
    events.push_back({s.key, true, false});
    events.push_back({s.key, false, false});
  }
  // Without this the last stroke's modifiers would stay down after the text.
  release_to(0);
  return events;
}

tl::expected<std::vector<Piece>, std::string> KeyPlan::plan(std::string_view utf8) const {
  const char* bad = nullptr;
  // Must come first: the GLib calls below trust the bytes and would read past the end on a cut-off
  // character. A NUL byte is refused here too.
  if (!g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), &bad)) {
    return tl::unexpected("text is not UTF-8 at byte " + std::to_string(bad - utf8.data()));
  }
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < utf8.size();) {
    std::size_t start = i;
    char32_t c = g_utf8_get_char(utf8.data() + i);
    i = static_cast<std::size_t>(g_utf8_next_char(utf8.data() + i) - utf8.data());
    auto stroke = stroke_for(c);
    bool keys = stroke.has_value();
    // An empty clipboard_text marks a piece of keys, so a new piece starts whenever the kind
    // changes. "ab", one character the layout lacks, then "c" gives three pieces: two keys, the
    // text, one key. An empty text gives no pieces.
    if (pieces.empty() || pieces.back().clipboard_text.empty() != keys) pieces.emplace_back();
    if (keys) {
      pieces.back().keys.push_back(std::move(*stroke));
    } else {
      pieces.back().clipboard_text.append(utf8.substr(start, i - start));
    }
  }
  return pieces;
}

}  // namespace portal

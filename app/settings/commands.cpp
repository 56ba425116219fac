#include "settings/commands.h"

namespace settings {
tl::expected<settings::Settings, std::string> cmd_get_settings(const std::filesystem::path& path) {
  return settings::load_from(path);
}

namespace {

void tell_saved(const SettingsSavedHook& saved, const settings::Settings& record) {
  if (!saved) return;
  try {
    saved(record.hotkey_push_to_talk, record.hotkey_toggle, record.hands_free_double_tap);
  } catch (...) {
    // A failure to hand the rebind over is ignored.
  }
}

}  // namespace

tl::expected<void, std::string> cmd_save_settings(const std::filesystem::path& path,
                                                  const settings::Settings& record,
                                                  const SettingsSavedHook& saved) {
  {
    auto lock = settings::lock_for_writing();
    // A file that cannot be read is kept aside rather than replaced.
    if (!settings::load_from(path)) {
      if (auto kept = settings::load_for_update(path); !kept) {
        return tl::make_unexpected(kept.error());
      }
    }
    if (auto done = settings::save_to(path, record); !done) return done;
  }
  tell_saved(saved, record);
  return {};
}

tl::expected<settings::Settings, std::string> cmd_update_settings(const std::filesystem::path& path,
                                                                  const jsonio::Ordered& changes,
                                                                  const SettingsSavedHook& saved) {
  tl::expected<settings::Settings, std::string> next;
  {
    auto lock = settings::lock_for_writing();
    auto current = settings::load_from(path);
    if (!current) return tl::make_unexpected(current.error());  // the file stays untouched
    next = settings::with_changes(*current, changes);
    if (!next) return next;
    if (auto done = settings::save_to(path, *next); !done) return tl::make_unexpected(done.error());
  }
  tell_saved(saved, *next);
  return next;
}

tl::expected<void, std::string> cmd_set_onboarding_done(const std::filesystem::path& path,
                                                        std::optional<bool> done) {
  auto lock = settings::lock_for_writing();
  auto current = settings::load_from(path);
  if (!current) return tl::make_unexpected(current.error());  // the file stays untouched
  current->onboarding_done = done.value_or(true);
  return settings::save_to(path, *current);
}

namespace {

// The record by the reading rules of settings.json, from the text the page wrote.
jsonio::Decoded<settings::Settings> decode_record(std::string_view written) {
  return settings::parse_argument(written);
}

// Some of the record's keys, each checked when it is put over the record.
jsonio::Decoded<jsonio::Ordered> decode_changes(const jsonio::Ordered& value) {
  if (!value.is_object())
    return tl::make_unexpected(jsonio::invalid_type(value, "a map of settings"));
  return value;
}

// The record with a fixed key order, as the page receives it.
native::Json record_json(const settings::Settings& s) {
  return settings::to_json(s);
}

}  // namespace

// clang-format off
commands::Rows command_rows(std::filesystem::path path, SettingsSavedHook saved) {
  using commands::Args;
  using commands::call;
  using commands::Mode;
  return {
    {"cmd_get_settings", Mode::Sync, [path](Args& a) {
       return call([&]() -> tl::expected<native::Json, std::string> {
         auto r = cmd_get_settings(path);
         if (!r) return tl::unexpected(std::move(r).error());
         return record_json(*r);
       });
     }},
    {"cmd_save_settings", Mode::Sync, [path, saved](Args& a) {
       return call([&](native::App&, const settings::Settings& record) {
         return cmd_save_settings(path, record, saved);
       }, a.app(), a.value_text("settings", &decode_record));
     }},
    {"cmd_update_settings", Mode::Sync, [path, saved](Args& a) {
       return call([&](const jsonio::Ordered& changes)
                       -> tl::expected<native::Json, std::string> {
         auto r = cmd_update_settings(path, changes, saved);
         if (!r) return tl::unexpected(std::move(r).error());
         return record_json(*r);
       }, a.value("changes", &decode_changes));
     }},
    {"cmd_set_onboarding_done", Mode::Sync, [path](Args& a) {
       return call([&](std::optional<bool> done) { return cmd_set_onboarding_done(path, done); },
                   a.optional_boolean("done"));
     }},
  };
}
// clang-format on

}  // namespace settings

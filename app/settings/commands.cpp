/*
 * Carries the settings page's reads and writes to the one Store. A command row decodes its
 * argument first, then a cmd_ function makes its change inside Store::update, which reads, edits
 * and writes under a lock and tells the listeners afterwards. Only the full save goes on past an
 * unreadable file, because it needs nothing from the old record.
 */
#include "settings/commands.h"

namespace settings {

tl::expected<settings::Settings, std::string> cmd_get_settings(const Store& store) {
  return store.read();
}

tl::expected<void, std::string> cmd_save_settings(Store& store, const settings::Settings& record) {
  auto saved = store.update([&record](Settings& s) { s = record; },
                            {.if_unreadable = IfUnreadable::KeepAside, .reapply = true});
  if (!saved) return tl::make_unexpected(std::move(saved).error());
  return {};
}

tl::expected<settings::Settings, std::string> cmd_update_settings(Store& store,
                                                                  const jsonio::Ordered& changes) {
  return store.update(
      [&changes](Settings& s) -> tl::expected<void, std::string> {
        // with_changes works on its own copy, and `s` is replaced only when every key has passed.
        // With {"theme": "dark", "colour": "red"} the unknown "colour" fails the whole call, so
        // the theme is not written either. An empty object passes and still rewrites the file and
        // tells the listeners.
        auto next = settings::with_changes(s, changes);
        if (!next) return tl::make_unexpected(std::move(next).error());
        s = std::move(*next);
        return {};
      },
      {.if_unreadable = IfUnreadable::Refuse, .reapply = true});
}

tl::expected<void, std::string> cmd_set_onboarding_done(Store& store, std::optional<bool> done) {
  // No value counts as true. Refusing an unreadable file matters here: keeping it aside would
  // write this one flag over the defaults and drop the user's other preferences.
  auto saved = store.update([done](Settings& s) { s.onboarding_done = done.value_or(true); },
                            {.if_unreadable = IfUnreadable::Refuse});
  if (!saved) return tl::make_unexpected(std::move(saved).error());
  return {};
}

namespace {

// The record by the reading rules of settings.json, from the text the page wrote.
jsonio::Decoded<settings::Settings> decode_record(std::string_view written) {
  return settings::parse_argument(written);
}

// Some of the record's keys, each checked when it is put over the record.
jsonio::Decoded<jsonio::Ordered> decode_changes(const jsonio::Ordered& value) {
  // Only the shape is checked at this point; key names and value types wait for with_changes,
  // which has the record just read from the file.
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
commands::Rows command_rows(std::shared_ptr<Store> store) {
  using commands::Args;
  using commands::call;
  using commands::Mode;
  // Each row holds its own shared_ptr, so the store lives at least as long as the rows.
  return {
    {"cmd_get_settings", Mode::Sync, [store](Args& a) {
       return call([&]() -> tl::expected<native::Json, std::string> {
         auto r = cmd_get_settings(*store);
         if (!r) return tl::unexpected(std::move(r).error());
         return record_json(*r);
       });
     }},
    {"cmd_save_settings", Mode::Sync, [store](Args& a) {
       return call([&](native::App&, const settings::Settings& record) {
         return cmd_save_settings(*store, record);
       }, a.app(), a.value_text("settings", &decode_record));
     }},
    {"cmd_update_settings", Mode::Sync, [store](Args& a) {
       return call([&](const jsonio::Ordered& changes)
                       -> tl::expected<native::Json, std::string> {
         auto r = cmd_update_settings(*store, changes);
         if (!r) return tl::unexpected(std::move(r).error());
         return record_json(*r);
       }, a.value("changes", &decode_changes));
     }},
    {"cmd_set_onboarding_done", Mode::Sync, [store](Args& a) {
       return call([&](std::optional<bool> done) { return cmd_set_onboarding_done(*store, done); },
                   a.optional_boolean("done"));
     }},
  };
}
// clang-format on

}  // namespace settings

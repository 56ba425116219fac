#include "settings/settings.h"

#include <array>
#include <bitset>
#include <functional>
#include <system_error>

#include "core/fileio.h"
#include "core/logging.h"
#include "core/timeutil.h"

namespace settings {
namespace {

constexpr std::string_view kTarget = "quorbin::settings";
constexpr std::string_view kExpectedStruct = "struct Settings";
constexpr std::string_view kExpectedLength = "struct Settings with 17 elements";
constexpr std::size_t kRequiredInArray = 8;  // microphone_id and the seven required keys

enum class Kind { OptionalText, Text, Bool };

struct Field {
  std::string_view name;
  Kind kind;
  bool required;  // a missing key fails the read
  std::string Settings::*text = nullptr;
  bool Settings::*flag = nullptr;
};

const std::array<Field, 17>& fields() {
  static const std::array<Field, 17> table{{
      {"microphone_id", Kind::OptionalText, false},
      {"hotkey_push_to_talk", Kind::Text, true, &Settings::hotkey_push_to_talk},
      {"hotkey_toggle", Kind::Text, true, &Settings::hotkey_toggle},
      {"vocabulary", Kind::Text, true, &Settings::vocabulary},
      {"beep_on_start", Kind::Bool, true, nullptr, &Settings::beep_on_start},
      {"beep_on_stop", Kind::Bool, true, nullptr, &Settings::beep_on_stop},
      {"type_into_focused_app", Kind::Bool, true, nullptr, &Settings::type_into_focused_app},
      {"save_to_history", Kind::Bool, true, nullptr, &Settings::save_to_history},
      {"ai_cleanup", Kind::Bool, false, nullptr, &Settings::ai_cleanup},
      {"language", Kind::Text, false, &Settings::language},
      {"auto_record_meetings", Kind::Bool, false, nullptr, &Settings::auto_record_meetings},
      {"theme", Kind::Text, false, &Settings::theme},
      {"meeting_language", Kind::Text, false, &Settings::meeting_language},
      {"onboarding_done", Kind::Bool, false, nullptr, &Settings::onboarding_done},
      {"dev_panel", Kind::Bool, false, nullptr, &Settings::dev_panel},
      {"hands_free_double_tap", Kind::Bool, false, nullptr, &Settings::hands_free_double_tap},
      {"hotkeys_migrated", Kind::Bool, false, nullptr, &Settings::hotkeys_migrated},
  }};
  return table;
}

int field_index(std::string_view key) {
  const auto& f = fields();
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i].name == key) return static_cast<int>(i);
  }
  return -1;
}

// Stores one value into its field; the decoder's message on a wrong type.
template <class J>
tl::expected<void, std::string> assign(Settings& s, const Field& f, const J& v) {
  switch (f.kind) {
    case Kind::OptionalText: {
      auto t = jsonio::as_optional_text(v);
      if (!t) return tl::make_unexpected(t.error());
      s.microphone_id = std::move(*t);
      return {};
    }
    case Kind::Text: {
      auto t = jsonio::as_text(v);
      if (!t) return tl::make_unexpected(t.error());
      s.*f.text = std::move(*t);
      return {};
    }
    case Kind::Bool: {
      auto b = jsonio::as_bool(v);
      if (!b) return tl::make_unexpected(b.error());
      s.*f.flag = *b;
      return {};
    }
  }
  return {};
}

// A decode error and where it belongs in the text (SIZE_MAX: no position).
struct Failure {
  std::string message;
  std::size_t offset = SIZE_MAX;
  bool at_member = false;  // about one member's value (known even in an incomplete tree)
};

// One top-level member as the decoder sees it.
template <class J>
struct Item {
  std::string_view key;
  const J* value;
  std::size_t error_offset;
};

template <class J>
tl::expected<Settings, Failure> decode_object(const std::vector<Item<J>>& items, std::size_t end) {
  Settings s;
  std::bitset<17> seen;
  for (const auto& item : items) {
    const int i = field_index(item.key);
    if (i < 0) continue;  // unknown keys are ignored
    if (auto r = assign(s, fields()[i], *item.value); !r) {
      return tl::make_unexpected(Failure{r.error(), item.error_offset, true});
    }
    seen.set(i);
  }
  for (std::size_t i = 0; i < fields().size(); ++i) {
    if (fields()[i].required && !seen.test(i)) {
      return tl::make_unexpected(Failure{jsonio::missing_field(fields()[i].name), end});
    }
  }
  return s;
}

// Where the reader reports a value beyond the 17th: the file reader as "trailing characters" at
// the byte after the 17th element; the pages' decoder as the invalid length, without a position.
constexpr std::size_t kTooLongIsLength = SIZE_MAX;

template <class J>
tl::expected<Settings, Failure> decode_array(const std::vector<Item<J>>& items, std::size_t end,
                                             std::size_t extra_offset) {
  Settings s;
  for (std::size_t i = 0; i < items.size() && i < fields().size(); ++i) {
    if (auto r = assign(s, fields()[i], *items[i].value); !r) {
      return tl::make_unexpected(Failure{r.error(), items[i].error_offset, true});
    }
  }
  if (items.size() < kRequiredInArray) {
    return tl::make_unexpected(Failure{jsonio::invalid_length(items.size(), kExpectedLength), end});
  }
  if (items.size() > fields().size()) {
    if (extra_offset == kTooLongIsLength) {
      return tl::make_unexpected(
          Failure{jsonio::invalid_length(items.size(), kExpectedLength), SIZE_MAX});
    }
    return tl::make_unexpected(Failure{"trailing characters", extra_offset});
  }
  return s;
}

template <class J>
tl::expected<Settings, Failure> decode_value(const J& v) {
  std::vector<Item<J>> items;
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      items.push_back(Item<J>{it.key(), &it.value(), SIZE_MAX});
    }
    return decode_object(items, SIZE_MAX);
  }
  if (v.is_array()) {
    for (const auto& e : v) items.push_back(Item<J>{{}, &e, SIZE_MAX});
    return decode_array(items, SIZE_MAX, kTooLongIsLength);
  }
  return tl::make_unexpected(Failure{jsonio::invalid_type(v, kExpectedStruct), SIZE_MAX});
}

std::string with_position(std::string_view text, const Failure& f) {
  jsonio::Error e{f.message, jsonio::position_at(text, f.offset), f.offset};
  return e.display();
}

// Where serde reports the 18th element of the array form: the byte it peeks after the comma.
std::size_t peek_after(std::string_view text, std::size_t from) {
  std::size_t i = from;
  auto skip_ws = [&] {
    while (i < text.size() &&
           (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
      ++i;
  };
  skip_ws();
  if (i < text.size() && text[i] == ',') ++i;
  skip_ws();
  return i + 1;
}

std::string io_text(const fileio::Error& e) {
  return e.message;
}

}  // namespace

std::string default_language() {
  return "en";
}
std::string default_theme() {
  return "system";
}
std::string default_auto() {
  return "auto";
}

jsonio::Ordered to_json(const Settings& s) {
  jsonio::Ordered o = jsonio::Ordered::object();
  for (const auto& f : fields()) {
    switch (f.kind) {
      case Kind::OptionalText:
        o[std::string(f.name)] =
            s.microphone_id ? jsonio::Ordered(*s.microphone_id) : jsonio::Ordered(nullptr);
        break;
      case Kind::Text:
        o[std::string(f.name)] = s.*f.text;
        break;
      case Kind::Bool:
        o[std::string(f.name)] = s.*f.flag;
        break;
    }
  }
  return o;
}

std::string to_file_text(const Settings& s) {
  return jsonio::dump_pretty(to_json(s));
}

tl::expected<Settings, std::string> from_json(const jsonio::Json& value) {
  auto r = decode_value(value);
  if (!r) return tl::make_unexpected(r.error().message);
  return *r;
}

namespace {

// Which reader's messages a parse gives.
enum class Form { File, Argument };

tl::expected<Settings, std::string> parse_as(std::string_view text, Form form);

}  // namespace

tl::expected<Settings, std::string> parse(std::string_view text) {
  return parse_as(text, Form::File);
}

tl::expected<Settings, std::string> parse_argument(std::string_view text) {
  return parse_as(text, Form::Argument);
}

namespace {

tl::expected<Settings, std::string> parse_as(std::string_view text, Form form) {
  jsonio::Document doc = jsonio::parse_document(text);
  // The earliest of: a syntax error, a repeated key, a value of the wrong type.
  std::optional<Failure> first;
  auto consider = [&](const Failure& f) {
    if (!first || f.offset < first->offset) first = f;
  };
  if (doc.syntax) consider(Failure{doc.syntax->message, doc.syntax->offset});
  if (doc.duplicate) consider(Failure{doc.duplicate->message, doc.duplicate->offset});

  using J = jsonio::Ordered;
  const J& v = doc.value;
  std::vector<Item<J>> items;
  tl::expected<Settings, Failure> decoded = tl::make_unexpected(Failure{});
  if (v.is_object()) {
    const auto& obj = v.get_ref<const J::object_t&>();
    for (const auto& m : doc.members) {
      if (!m.item) break;  // a repeated key: reported above
      items.push_back(Item<J>{m.key, &(obj.begin() + static_cast<std::ptrdiff_t>(*m.item))->second,
                              m.error_offset});
    }
    decoded = decode_object(items, doc.end);
  } else if (v.is_array()) {
    for (const auto& m : doc.members) items.push_back(Item<J>{{}, &v[*m.item], m.error_offset});
    const std::size_t extra = form == Form::Argument ? kTooLongIsLength
                              : items.size() > 17    ? peek_after(text, doc.members[16].end_offset)
                                                     : SIZE_MAX;
    decoded = decode_array(items, doc.end, extra);
  } else if (!doc.syntax) {
    decoded = tl::make_unexpected(Failure{jsonio::invalid_type(v, kExpectedStruct), doc.end});
  }

  if (!decoded) {
    // An incomplete tree only reports type errors it has seen before the syntax error.
    const bool complete = !doc.syntax && !doc.duplicate;
    const Failure& f = decoded.error();
    if (!f.message.empty() && (complete || (f.at_member && f.offset < first->offset))) {
      consider(f);
    }
  }
  if (first) {
    if (form == Form::Argument) return tl::make_unexpected(first->message);
    return tl::make_unexpected(with_position(text, *first));
  }
  return *decoded;
}

}  // namespace

tl::expected<Settings, std::string> load_from(const std::filesystem::path& path) {
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  if (ec) return Settings::defaults();  // as a rule: no file yet
  auto bytes = fileio::read_file(path);
  if (!bytes) return tl::make_unexpected(io_text(bytes.error()));
  if (!jsonio::is_valid_utf8(*bytes)) return tl::make_unexpected(std::string(jsonio::kNotUtf8));
  return parse(*bytes);
}

tl::expected<void, std::string> save_to(const std::filesystem::path& path, const Settings& s) {
  if (path.has_parent_path()) {
    if (auto made = fileio::create_private_dirs(path.parent_path()); !made) {
      return tl::make_unexpected(io_text(made.error()));
    }
  }
  auto w = fileio::write_atomic(path, to_file_text(s));
  if (!w) return tl::make_unexpected(io_text(w.error()));
  return {};
}

Settings load_or_default(const std::filesystem::path& path) {
  auto s = load_from(path);
  return s ? *s : Settings::defaults();
}

tl::expected<Settings, std::string> load_for_update(const std::filesystem::path& path) {
  auto s = load_from(path);
  if (s) return *s;
  const auto suffix = fileio::bad_suffix(timeutil::now_unix_ms());
  logging::warn(
      kTarget, "settings file unreadable; keeping it aside and using the defaults",
      {logging::text("error", s.error()), logging::text("path", (path.string() + suffix))});
  if (auto moved = fileio::move_aside(path, suffix); !moved) {
    logging::error(kTarget, "could not move the unreadable settings file aside",
                   {logging::text("error", moved.error().message)});
    return tl::make_unexpected(moved.error().message);
  }
  return Settings::defaults();
}

std::unique_lock<std::mutex> lock_for_writing() {
  static std::mutex writers;
  return std::unique_lock(writers);
}

tl::expected<Settings, std::string> with_changes(Settings s, const jsonio::Ordered& changes) {
  if (!changes.is_object()) {
    return tl::make_unexpected(jsonio::invalid_type(changes, "a map of settings"));
  }
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    const int i = field_index(it.key());
    if (i < 0) return tl::make_unexpected("unknown setting `" + it.key() + "`");
    if (auto r = assign(s, fields()[i], it.value()); !r) {
      return tl::make_unexpected("`" + it.key() + "`: " + r.error());
    }
  }
  return s;
}

bool adopt_new_defaults(Settings& s, bool skip) {
  if (skip || s.hotkeys_migrated) return false;
  s.hotkeys_migrated = true;
  if (s.hotkey_push_to_talk == kOldPushToTalk) {
    s.hotkey_push_to_talk = std::string(kDefaultPushToTalk);
    if (s.hotkey_toggle == kOldToggle) s.hotkey_toggle = std::string(kDefaultToggle);
  }
  return true;
}

}  // namespace settings

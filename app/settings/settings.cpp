#include "settings/settings.h"

#include <algorithm>
#include <system_error>

#include "core/fileio.h"
#include "core/json_record.h"

namespace settings {

// A missing required key fails the read; a missing optional one keeps its default.
const jsonio::tree::Record<Settings>& record_of(std::type_identity<Settings>) {
  static const jsonio::tree::Record<Settings> r{
      "struct Settings",
      {jsonio::tree::optional<&Settings::microphone_id>("microphone_id"),
       jsonio::tree::required<&Settings::hotkey_push_to_talk>("hotkey_push_to_talk"),
       jsonio::tree::required<&Settings::hotkey_toggle>("hotkey_toggle"),
       jsonio::tree::required<&Settings::vocabulary>("vocabulary"),
       jsonio::tree::required<&Settings::beep_on_start>("beep_on_start"),
       jsonio::tree::required<&Settings::beep_on_stop>("beep_on_stop"),
       jsonio::tree::required<&Settings::type_into_focused_app>("type_into_focused_app"),
       jsonio::tree::required<&Settings::save_to_history>("save_to_history"),
       jsonio::tree::optional<&Settings::ai_cleanup>("ai_cleanup"),
       jsonio::tree::optional<&Settings::language>("language"),
       jsonio::tree::optional<&Settings::auto_record_meetings>("auto_record_meetings"),
       jsonio::tree::optional<&Settings::theme>("theme"),
       jsonio::tree::optional<&Settings::meeting_language>("meeting_language"),
       jsonio::tree::optional<&Settings::onboarding_done>("onboarding_done"),
       jsonio::tree::optional<&Settings::dev_panel>("dev_panel"),
       jsonio::tree::optional<&Settings::hands_free_double_tap>("hands_free_double_tap"),
       jsonio::tree::optional<&Settings::hotkeys_migrated>("hotkeys_migrated")}};
  return r;
}

namespace {

constexpr std::string_view kExpectedStruct = "struct Settings";
constexpr std::string_view kExpectedLength = "struct Settings with 17 elements";

using Row = jsonio::tree::Field<Settings>;
using J = jsonio::Ordered;

const std::vector<Row>& fields() {
  return record_of(std::type_identity<Settings>{}).fields;
}

const Row* row_of(std::string_view key) {
  for (const Row& f : fields()) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

// The array form must give every element up to the last required key; the rest keep their
// defaults.
std::size_t required_in_array() {
  const auto& f = fields();
  const auto last = std::find_if(f.rbegin(), f.rend(), [](const Row& r) { return r.required; });
  return static_cast<std::size_t>(f.rend() - last);
}

// A decode error and where it belongs in the text (SIZE_MAX: no position).
struct Failure {
  std::string message;
  std::size_t offset = SIZE_MAX;
  bool at_member = false;  // about one member's value (known even in an incomplete tree)
};

// One top-level member as the decoder sees it.
struct Item {
  std::string_view key;
  const J* value;
  std::size_t error_offset;
};

tl::expected<Settings, Failure> decode_object(const std::vector<Item>& items, std::size_t end) {
  Settings s;
  std::vector<bool> seen(fields().size());
  for (const auto& item : items) {
    const Row* f = row_of(item.key);
    if (!f) continue;  // unknown keys are ignored
    if (auto r = f->read_value(*item.value, s); !r) {
      return tl::make_unexpected(Failure{r.error(), item.error_offset, true});
    }
    seen[static_cast<std::size_t>(f - fields().data())] = true;
  }
  for (std::size_t i = 0; i < fields().size(); ++i) {
    if (fields()[i].required && !seen[i]) {
      return tl::make_unexpected(Failure{jsonio::missing_field(fields()[i].key), end});
    }
  }
  return s;
}

// Where the reader reports a value beyond the 17th: the file reader as "trailing characters" at
// the byte after the 17th element; the pages' decoder as the invalid length, without a position.
constexpr std::size_t kTooLongIsLength = SIZE_MAX;

tl::expected<Settings, Failure> decode_array(const std::vector<Item>& items, std::size_t end,
                                             std::size_t extra_offset) {
  Settings s;
  for (std::size_t i = 0; i < items.size() && i < fields().size(); ++i) {
    if (auto r = fields()[i].read_value(*items[i].value, s); !r) {
      return tl::make_unexpected(Failure{r.error(), items[i].error_offset, true});
    }
  }
  if (items.size() < required_in_array()) {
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

tl::expected<Settings, Failure> decode_any(const J& v) {
  std::vector<Item> items;
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      items.push_back(Item{it.key(), &it.value(), SIZE_MAX});
    }
    return decode_object(items, SIZE_MAX);
  }
  if (v.is_array()) {
    for (const auto& e : v) items.push_back(Item{{}, &e, SIZE_MAX});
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
  return jsonio::tree::Codec<Settings>::write(s);
}

std::string to_file_text(const Settings& s) {
  return jsonio::dump_pretty(to_json(s));
}

tl::expected<Settings, std::string> from_json(const jsonio::Json& value) {
  // The same members in the same (sorted) order, as the table's readers take them.
  auto r = decode_any(J(value));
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

  const J& v = doc.value;
  std::vector<Item> items;
  tl::expected<Settings, Failure> decoded = tl::make_unexpected(Failure{});
  if (v.is_object()) {
    const auto& obj = v.get_ref<const J::object_t&>();
    for (const auto& m : doc.members) {
      if (!m.item) break;  // a repeated key: reported above
      items.push_back(Item{m.key, &(obj.begin() + static_cast<std::ptrdiff_t>(*m.item))->second,
                           m.error_offset});
    }
    decoded = decode_object(items, doc.end);
  } else if (v.is_array()) {
    for (const auto& m : doc.members) items.push_back(Item{{}, &v[*m.item], m.error_offset});
    const std::size_t count = fields().size();
    const std::size_t extra = form == Form::Argument ? kTooLongIsLength
                              : items.size() > count
                                  ? peek_after(text, doc.members[count - 1].end_offset)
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
      return tl::make_unexpected(fileio::user_text(made.error()));
    }
  }
  // The page shows a refused write as it comes: the system's words alone.
  auto w = fileio::write_atomic(path, to_file_text(s));
  if (!w) return tl::make_unexpected(fileio::user_text(w.error()));
  return {};
}

Settings load_or_default(const std::filesystem::path& path) {
  auto s = load_from(path);
  return s ? *s : Settings::defaults();
}

tl::expected<Settings, std::string> with_changes(Settings s, const jsonio::Ordered& changes) {
  if (!changes.is_object()) {
    return tl::make_unexpected(jsonio::invalid_type(changes, "a map of settings"));
  }
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    const Row* f = row_of(it.key());
    if (!f) return tl::make_unexpected("unknown setting `" + it.key() + "`");
    if (auto r = f->read_value(it.value(), s); !r) {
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

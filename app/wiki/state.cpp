#include "wiki/state.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <system_error>

#include "core/file_locks.h"
#include "core/json_record.h"
#include "core/jsonio.h"
#include "core/keep_aside.h"

namespace wiki {
namespace {

constexpr std::string_view kTarget = "quorbin::wiki";
constexpr std::string_view kStateFile = "state.json";
constexpr std::string_view kLogFile = "log.md";
constexpr std::string_view kKey = "processed_dates";

tl::unexpected<fileio::Error> fail(int code) {
  return tl::make_unexpected(fileio::Error{code, fileio::error_text(code)});
}

tl::expected<void, fileio::Error> make_dir(const std::filesystem::path& dir) {
  return fileio::create_private_dirs(dir);
}

}  // namespace

const jsonio::tree::Record<WikiState>& record_of(std::type_identity<WikiState>) {
  static const jsonio::tree::Record<WikiState> r{
      "struct WikiState", {jsonio::tree::required<&WikiState::processed_dates>(kKey)}};
  return r;
}

namespace {

// The record, or why the text is not one: {"processed_dates": [text, ...]}, the key exactly once.
tl::expected<WikiState, std::string> parse_state(std::string_view text) {
  if (!jsonio::is_valid_utf8(text)) return tl::make_unexpected(std::string(jsonio::kNotUtf8));
  const jsonio::Document doc = jsonio::parse_document(text);
  if (doc.syntax) return tl::make_unexpected(doc.syntax->display());
  const auto& record = record_of(std::type_identity<WikiState>{});
  if (!doc.value.is_object()) {
    return tl::make_unexpected(jsonio::invalid_type(doc.value, record.what));
  }
  if (auto repeated = jsonio::tree::repeated_field(record, doc)) {
    return tl::make_unexpected(std::move(*repeated));
  }
  return jsonio::tree::decode_value(record, doc.value);
}

// The lines of `text` split as log lines are: at line feeds, a carriage return before a line feed
// dropped, no empty line after a final line feed.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf == std::string_view::npos) {
      text = {};
    } else {
      if (line.ends_with('\r')) line.remove_suffix(1);
      text.remove_prefix(lf + 1);
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

std::string state_file_text(const WikiState& state) {
  return jsonio::dump_pretty(jsonio::tree::Codec<WikiState>::write(state));
}

WikiState load_state(const std::filesystem::path& wiki_dir) {
  auto bytes = fileio::read_file(wiki_dir / kStateFile);
  if (!bytes) return {};
  auto state = parse_state(*bytes);
  return state ? std::move(*state) : WikiState{};
}

tl::expected<void, fileio::Error> mark_processed(const std::filesystem::path& wiki_dir,
                                                 std::string_view date) {
  const auto path = wiki_dir / kStateFile;
  // Every marking is a read, change and write of state.json.
  const auto lock = file_locks::lock(path);
  WikiState state;
  auto bytes = fileio::read_file(path);
  std::optional<std::string> damage;
  if (bytes) {
    auto parsed = parse_state(*bytes);
    if (parsed) {
      state = std::move(*parsed);
    } else {
      damage = parsed.error();
    }
  } else if (!bytes.error().not_found()) {
    damage = bytes.error().message;
  }
  if (damage) {
    // Keep the old record for the user instead of writing over it.
    if (auto moved = fileio::keep_aside(path, *damage, kTarget); !moved) {
      return tl::make_unexpected(moved.error());
    }
  }
  auto& dates = state.processed_dates;
  if (std::find(dates.begin(), dates.end(), date) == dates.end()) {
    dates.emplace_back(date);
    std::sort(dates.begin(), dates.end());
  }
  if (auto made = make_dir(wiki_dir); !made) return made;
  return fileio::write_atomic(path, state_file_text(state));
}

std::vector<std::string> pending_dates(const std::vector<history::DailyStat>& stats,
                                       const WikiState& state, std::string_view today) {
  const std::set<std::string_view> processed(state.processed_dates.begin(),
                                             state.processed_dates.end());
  std::vector<std::string> out;
  for (const auto& day : stats) {
    if (day.words >= kMinDayWords && day.date < today && !processed.contains(day.date)) {
      out.push_back(day.date);
    }
  }
  std::sort(out.begin(), out.end());
  std::reverse(out.begin(), out.end());
  return out;
}

tl::expected<void, fileio::Error> append_log(const std::filesystem::path& wiki_dir,
                                             std::string_view date, std::string_view text) {
  if (auto made = make_dir(wiki_dir); !made) return made;
  const auto path = wiki_dir / kLogFile;
  // A link in the log's place is refused, not followed: the entry never lands outside the wiki.
  auto opened = fileio::open_append(path, 0600);
  if (!opened) return tl::make_unexpected(opened.error());
  fileio::Fd fd = std::move(*opened);
  std::string entry = "## [";
  entry.append(date).append("] ingest | ").append(text).append("\n");
  // One write: O_APPEND places it at the end of the file as a whole.
  if (auto w = fileio::write_all(fd.get(), entry); !w) return w;
  if (::close(fd.release()) != 0) return fail(errno);
  return {};
}

std::vector<std::string> log_tail(const std::filesystem::path& wiki_dir, std::size_t count) {
  // The whole file is read and checked: invalid bytes anywhere in it give no tail, not only in
  // the last lines. The log grows by one line a day, so this stays small.
  const auto text = fileio::read_regular_file(wiki_dir / kLogFile);
  if (!text || !jsonio::is_valid_utf8(*text)) return {};
  const auto lines = split_lines(*text);
  std::vector<std::string> out;
  for (auto it = lines.rbegin(); it != lines.rend() && out.size() < count; ++it) {
    out.emplace_back(*it);
  }
  return out;
}

}  // namespace wiki

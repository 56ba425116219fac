/*
 * Turns a textual filter specification into a sorted list of directives and answers from it
 * whether an event passes. Parsing is all or nothing: one bad directive gives no filter, and
 * from_environment then falls back to the default. Sorting by target length is done once while
 * parsing, so that enabled can stop at the first prefix that matches. The lowest threshold is kept
 * beside the list for a quick refusal.
 */
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "core/logging/pipeline.h"

namespace logging {
namespace {

// One above Level::Error (4), so no level reaches it and `l >= threshold` fails without a special
// case.
constexpr int kOff = 5;

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::optional<int> parse_level(std::string_view word) {
  std::string lower;
  for (char c : word)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == "trace") return static_cast<int>(Level::Trace);
  if (lower == "debug") return static_cast<int>(Level::Debug);
  if (lower == "info") return static_cast<int>(Level::Info);
  if (lower == "warn") return static_cast<int>(Level::Warn);
  if (lower == "error") return static_cast<int>(Level::Error);
  if (lower == "off") return kOff;
  return std::nullopt;
}

bool valid_target(std::string_view t) {
  return !t.empty() && std::none_of(t.begin(), t.end(), [](char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == '=' || c == ',';
  });
}

}  // namespace

std::optional<Filter> Filter::parse(std::string_view spec) {
  Filter f;
  // With "quorbin=debug,,warn" the parts are "quorbin=debug", "" and "warn"; the empty one is
  // skipped.
  while (true) {
    auto comma = spec.find(',');
    std::string_view part = trim_ascii(spec.substr(0, comma));
    if (!part.empty()) {
      Directive d;
      auto eq = part.find('=');
      std::string_view level_text = part;
      if (eq != std::string_view::npos) {
        std::string_view target = trim_ascii(part.substr(0, eq));
        if (!valid_target(target)) return std::nullopt;
        d.target = std::string(target);
        level_text = trim_ascii(part.substr(eq + 1));
      }
      auto level = parse_level(level_text);
      if (!level) return std::nullopt;
      d.threshold = *level;
      // A later directive for the same target replaces an earlier one.
      std::erase_if(f.directives_, [&](const Directive& o) { return o.target == d.target; });
      f.directives_.push_back(std::move(d));
    }
    if (comma == std::string_view::npos) break;
    spec.remove_prefix(comma + 1);
  }
  // A value without a single directive (empty or only commas) is not a filter.
  if (f.directives_.empty()) return std::nullopt;
  // An empty target has length 0 and so sorts last: a bare level is consulted after the named
  // targets.
  std::stable_sort(
      f.directives_.begin(), f.directives_.end(),
      [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  for (const auto& d : f.directives_) f.most_verbose_ = std::min(f.most_verbose_, d.threshold);
  return f;
}

Filter Filter::default_filter() {
  // kDefaultFilter must parse, because the optional is dereferenced directly.
  return *parse(kDefaultFilter);
}

Filter Filter::from_environment() {
  if (const char* v = std::getenv(kFilterVariable); v != nullptr) {
    if (auto f = parse(v)) return *f;
  }
  return default_filter();
}

bool Filter::enabled(Level level, std::string_view target) const {
  const int l = static_cast<int>(level);
  if (l < most_verbose_) return false;
  for (const auto& d : directives_) {
    // The first match decides even when it refuses: with "quorbin=warn,debug" an Info event of
    // "quorbin::auth" is refused, though the bare level would let it through.
    if (target.starts_with(d.target)) return l >= d.threshold;
  }
  return false;
}

std::optional<Level> Filter::max_level() const {
  if (most_verbose_ >= kOff) return std::nullopt;
  return static_cast<Level>(most_verbose_);
}

}  // namespace logging

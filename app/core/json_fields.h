// Strict readers of records whose keys may come in any order: unknown keys skipped, required
// keys present, every present value of its exact type (null refused, integers whole and in
// range). Repeated keys are refused earlier, by jsonio's strict parse of the text.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/jsonio.h"

namespace jsonio::fields {

using Value = jsonio::Ordered;
template <class T>
using Read = tl::expected<T, std::string>;

inline Read<std::string> text(const Value& v) {
  return jsonio::as_text(v);
}

inline Read<std::uint64_t> u64(const Value& v) {
  return jsonio::as_unsigned(v, "u64");
}

inline Read<std::uint32_t> u32(const Value& v) {
  auto n = jsonio::as_unsigned(v, "u32");
  if (!n) return tl::make_unexpected(n.error());
  if (*n > std::numeric_limits<std::uint32_t>::max())
    return tl::make_unexpected("invalid value: " + jsonio::unexpected(v) + ", expected u32");
  return static_cast<std::uint32_t>(*n);
}

inline Read<std::int64_t> i64(const Value& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(n);
    return tl::make_unexpected("invalid value: " + jsonio::unexpected(v) + ", expected i64");
  }
  return tl::make_unexpected(jsonio::invalid_type(v, "i64"));
}

// A list read whole: the first element that fails fails the list.
template <class F>
auto list(const Value& v, F&& element)
    -> Read<std::vector<typename decltype(element(v))::value_type>> {
  using T = typename decltype(element(v))::value_type;
  if (!v.is_array()) return tl::make_unexpected(jsonio::invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto item = element(e);
    if (!item) return tl::make_unexpected(std::move(item).error());
    out.push_back(std::move(*item));
  }
  return out;
}

// The fields of one record object; the first problem wins.
class Fields {
 public:
  Fields(const Value& value, std::string_view record) : value_(value) {
    if (!value.is_object()) error_ = jsonio::invalid_type(value, "struct " + std::string(record));
  }

  template <class T, class F>
  Fields& required(std::string_view key, T& out, F&& decode) {
    return field(key, out, decode, true);
  }
  // Absent: `out` keeps its default.
  template <class T, class F>
  Fields& optional(std::string_view key, T& out, F&& decode) {
    return field(key, out, decode, false);
  }

  Read<void> done() const {
    if (error_) return tl::make_unexpected(*error_);
    return {};
  }

 private:
  template <class T, class F>
  Fields& field(std::string_view key, T& out, F& decode, bool needed) {
    if (error_) return *this;
    const auto it = value_.find(std::string(key));
    if (it == value_.end()) {
      if (needed) error_ = jsonio::missing_field(key);
      return *this;
    }
    auto r = decode(*it);
    if (!r) {
      error_ = std::move(r).error();
    } else {
      out = std::move(*r);
    }
    return *this;
  }

  const Value& value_;
  std::optional<std::string> error_;
};

}  // namespace jsonio::fields

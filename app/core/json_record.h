// One table of fields per stored record, read and written from the same rows: each row names a
// key, the member it fills and whether it is required. Writing gives every key in table order,
// an absent optional as null. Two readers take the same table:
//  - `decode` over the positioned tree (core/json_tree.h), with its messages and positions:
//    unknown keys skipped, the first value that does not fit in document order, then the first
//    required key (in table order) that was missing, at the object's end;
//  - `decode_value` over a parsed value (core/json_fields.h), without positions: the fields in
//    table order, the first one missing or not fitting wins.
//
// A member's type picks its codec: text, u64, u32, i64, bool, lists, optionals, maps by text
// key, or a record that has a table of its own (found through `record_of(std::type_identity<T>)`
// in the record's namespace).
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json_fields.h"
#include "core/json_tree.h"
#include "core/jsonio.h"

namespace jsonio::tree {

template <class T>
struct Field {
  std::string_view key;
  bool required = false;
  Decoded<void> (*read)(Value, T&) = nullptr;
  fields::Read<void> (*read_value)(const Ordered&, T&) = nullptr;
  void (*write)(const T&, Ordered&) = nullptr;
};

// `what` names the record in "invalid type" messages ("struct Segment").
template <class T>
struct Record {
  std::string_view what;
  std::vector<Field<T>> fields;
};

template <class T>
struct Codec;

template <class T>
concept HasRecord = requires {
  record_of(std::type_identity<T>{});
};

// ---- decoding and encoding a record ----

template <class T>
Decoded<T> decode(const Record<T>& record, Value n, std::string_view what) {
  T out{};
  std::uint64_t seen = 0;  // bit i: the value of field i was read
  auto r = members(n, what, [&](std::string_view key, Value v) -> Decoded<void> {
    for (std::size_t i = 0; i < record.fields.size(); ++i) {
      const Field<T>& f = record.fields[i];
      if (f.key != key) continue;
      seen |= std::uint64_t{1} << i;
      return f.read(v, out);
    }
    return {};
  });
  if (!r) return tl::make_unexpected(std::move(r).error());
  for (std::size_t i = 0; i < record.fields.size(); ++i) {
    const Field<T>& f = record.fields[i];
    if (f.required && !(seen & (std::uint64_t{1} << i))) {
      return tl::make_unexpected(missing_field(n, f.key));
    }
  }
  return out;
}

template <class T>
Decoded<T> decode(const Record<T>& record, Value n) {
  return decode(record, n, record.what);
}

template <class T>
fields::Read<T> decode_value(const Record<T>& record, const Ordered& v) {
  if (!v.is_object()) return tl::make_unexpected(jsonio::invalid_type(v, record.what));
  T out{};
  for (const auto& f : record.fields) {
    const auto it = v.find(std::string(f.key));
    if (it == v.end()) {
      if (f.required) return tl::make_unexpected(jsonio::missing_field(f.key));
      continue;
    }
    if (auto r = f.read_value(*it, out); !r) return tl::make_unexpected(std::move(r).error());
  }
  return out;
}

// The first key of the table that `doc`'s top-level object gives more than once, for records
// that refuse a repeat only of the keys they read.
template <class T>
std::optional<std::string> repeated_field(const Record<T>& record, const jsonio::Document& doc) {
  for (const auto& f : record.fields) {
    const auto uses = std::count_if(doc.members.begin(), doc.members.end(),
                                    [&](const jsonio::Member& m) { return m.key == f.key; });
    if (uses > 1) return duplicate_field(f.key);
  }
  return std::nullopt;
}

template <class T>
Ordered encode(const Record<T>& record, const T& value) {
  Ordered o = Ordered::object();
  for (const auto& f : record.fields) f.write(value, o[std::string(f.key)]);
  return o;
}

// ---- the rows ----

namespace detail {

template <class M>
struct MemberOf;
template <class C, class V>
struct MemberOf<V C::*> {
  using Class = C;
  using Type = V;
};

template <auto M>
Field<typename MemberOf<decltype(M)>::Class> field(std::string_view key, bool required) {
  using C = typename MemberOf<decltype(M)>::Class;
  using V = typename MemberOf<decltype(M)>::Type;
  return {key, required, [](Value v, C& out) { return put(Codec<V>::read(v), out.*M); },
          [](const Ordered& v, C& out) -> fields::Read<void> {
            auto r = Codec<V>::from(v);
            if (!r) return tl::make_unexpected(std::move(r).error());
            out.*M = std::move(*r);
            return {};
          },
          [](const C& in, Ordered& slot) { slot = Codec<V>::write(in.*M); }};
}

}  // namespace detail

template <auto M>
auto required(std::string_view key) {
  return detail::field<M>(key, true);
}

template <auto M>
auto optional(std::string_view key) {
  return detail::field<M>(key, false);
}

// ---- codecs ----

template <>
struct Codec<std::string> {
  static Decoded<std::string> read(Value v) { return text(v); }
  static fields::Read<std::string> from(const Ordered& v) { return fields::text(v); }
  static Ordered write(const std::string& s) { return s; }
};

template <>
struct Codec<std::uint64_t> {
  static Decoded<std::uint64_t> read(Value v) { return u64(v); }
  static fields::Read<std::uint64_t> from(const Ordered& v) { return fields::u64(v); }
  static Ordered write(std::uint64_t n) { return n; }
};

template <>
struct Codec<std::uint32_t> {
  static Decoded<std::uint32_t> read(Value v) {
    const Node& n = v.node();
    const bool whole = n.kind == Kind::Unsigned || (n.kind == Kind::Signed && n.signed_value >= 0);
    if (n.kind != Kind::Unsigned && n.kind != Kind::Signed) {
      return tl::make_unexpected(invalid_type(v, "u32"));
    }
    const auto value =
        n.kind == Kind::Unsigned ? n.unsigned_value : static_cast<std::uint64_t>(n.signed_value);
    if (!whole || value > std::numeric_limits<std::uint32_t>::max()) {
      const Json shown = n.kind == Kind::Unsigned ? Json(n.unsigned_value) : Json(n.signed_value);
      return tl::make_unexpected(
          Fault{"invalid value: " + jsonio::unexpected(shown) + ", expected u32", n.at});
    }
    return static_cast<std::uint32_t>(value);
  }
  static fields::Read<std::uint32_t> from(const Ordered& v) { return fields::u32(v); }
  static Ordered write(std::uint32_t n) { return n; }
};

template <>
struct Codec<std::int64_t> {
  static Decoded<std::int64_t> read(Value v) {
    const Node& n = v.node();
    if (n.kind == Kind::Signed) return n.signed_value;
    if (n.kind == Kind::Unsigned) {
      if (n.unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(n.unsigned_value);
      return tl::make_unexpected(Fault{
          "invalid value: " + jsonio::unexpected(Json(n.unsigned_value)) + ", expected i64", n.at});
    }
    return tl::make_unexpected(invalid_type(v, "i64"));
  }
  static fields::Read<std::int64_t> from(const Ordered& v) { return fields::i64(v); }
  static Ordered write(std::int64_t n) { return n; }
};

template <>
struct Codec<bool> {
  static Decoded<bool> read(Value v) { return boolean(v); }
  static fields::Read<bool> from(const Ordered& v) { return jsonio::as_bool(v); }
  static Ordered write(bool b) { return b; }
};

template <class E>
struct Codec<std::vector<E>> {
  static Decoded<std::vector<E>> read(Value v) { return list<E>(v, Codec<E>::read); }
  static fields::Read<std::vector<E>> from(const Ordered& v) {
    return fields::list(v, Codec<E>::from);
  }
  static Ordered write(const std::vector<E>& items) {
    Ordered a = Ordered::array();
    for (const auto& e : items) a.push_back(Codec<E>::write(e));
    return a;
  }
};

// null or the value.
template <class E>
struct Codec<std::optional<E>> {
  static Decoded<std::optional<E>> read(Value v) {
    if (v.is_null()) return std::optional<E>();
    auto e = Codec<E>::read(v);
    if (!e) return tl::make_unexpected(std::move(e).error());
    return std::optional<E>(std::move(*e));
  }
  static fields::Read<std::optional<E>> from(const Ordered& v) {
    if (v.is_null()) return std::optional<E>();
    auto e = Codec<E>::from(v);
    if (!e) return tl::make_unexpected(std::move(e).error());
    return std::optional<E>(std::move(*e));
  }
  static Ordered write(const std::optional<E>& e) {
    return e ? Codec<E>::write(*e) : Ordered(nullptr);
  }
};

// An object of values by key, in key order.
template <class V>
struct Codec<std::map<std::string, V>> {
  using Map = std::map<std::string, V>;
  static Decoded<Map> read(Value n) {
    Map out;
    auto r = members(n, "a map", [&](std::string_view k, Value v) -> Decoded<void> {
      auto item = Codec<V>::read(v);
      if (!item) return tl::make_unexpected(std::move(item).error());
      out.emplace(std::string(k), std::move(*item));
      return {};
    });
    if (!r) return tl::make_unexpected(std::move(r).error());
    return out;
  }
  static fields::Read<Map> from(const Ordered& v) {
    if (!v.is_object()) return tl::make_unexpected(jsonio::invalid_type(v, "a map"));
    Map out;
    for (auto it = v.begin(); it != v.end(); ++it) {
      auto item = Codec<V>::from(it.value());
      if (!item) return tl::make_unexpected(std::move(item).error());
      out.emplace(it.key(), std::move(*item));
    }
    return out;
  }
  static Ordered write(const Map& m) {
    Ordered o = Ordered::object();
    // The map's keys are unique: appending skips the ordered object's linear search per key.
    auto& members = o.get_ref<Ordered::object_t&>();
    members.reserve(m.size());
    for (const auto& [k, v] : m) members.emplace_back(k, Codec<V>::write(v));
    return o;
  }
};

template <HasRecord T>
struct Codec<T> {
  static Decoded<T> read(Value v) { return decode(record_of(std::type_identity<T>{}), v); }
  static fields::Read<T> from(const Ordered& v) {
    return decode_value(record_of(std::type_identity<T>{}), v);
  }
  static Ordered write(const T& t) { return encode(record_of(std::type_identity<T>{}), t); }
};

}  // namespace jsonio::tree

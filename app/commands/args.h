// Argument decoding of page commands, used by every subsystem's command rows: each argument is
// built on demand, in the handler's parameter order, and the first one that fails stops the call
// with the framework's invalid-args text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/jsonio.h"
#include "native/framework.h"

namespace commands {

template <class T>
using Built = tl::expected<T, std::string>;

// "invalid args `{key}` for command `{cmd}`: {message}"
std::string invalid_args(std::string_view key, std::string_view cmd, std::string_view message);
// "command {cmd} missing required key {key}"
std::string missing_key(std::string_view cmd, std::string_view key);
// "command {cmd} expected a value for key {key} but the IPC call used a bytes payload"
std::string bytes_payload(std::string_view cmd, std::string_view key);
// "state not managed for field `state` on command `{cmd}`. You must call `.manage()` ..."
std::string state_not_managed(std::string_view cmd);

// One call: the command name, the application and the page's payload (JSON, or bytes when the
// text the bridge delivered is not JSON).
class Args {
 public:
  Args(native::App& app, std::string command, std::string_view args_json);

  const std::string& command() const { return command_; }

  // Argument builders: each returns a callable that builds the argument when called.
  auto app() {
    return [this]() -> Built<std::reference_wrapper<native::App>> { return std::ref(app_); };
  }
  // An object the handler needs beside its arguments (its subsystem's state, held by the row);
  // null gives the "state not managed" text.
  template <class T>
  auto managed(std::shared_ptr<T> object) {
    return [this, object = std::move(object)]() -> Built<std::shared_ptr<T>> {
      if (!object) return tl::unexpected(state_not_managed(command_));
      return object;
    };
  }
  auto text(std::string_view key) {
    return [this, key] { return required(key, &jsonio::as_text); };
  }
  auto optional_text(std::string_view key) {
    return [this, key] { return optional(key, &jsonio::as_text); };
  }
  auto boolean(std::string_view key) {
    return [this, key] { return required(key, &jsonio::as_bool); };
  }
  auto optional_boolean(std::string_view key) {
    return [this, key] { return optional(key, &jsonio::as_bool); };
  }
  auto u64(std::string_view key) {
    return [this, key] { return required(key, &as_u64); };
  }
  auto optional_usize(std::string_view key) {
    return [this, key] { return optional(key, &as_usize); };
  }
  auto text_list(std::string_view key) {
    return [this, key] { return required(key, &jsonio::as_text_list); };
  }
  // Any other value, by the owner's own decoder (the settings record, for one).
  using Value = jsonio::Ordered;
  template <class T>
  auto value(std::string_view key, jsonio::Decoded<T> (*decode)(const Value&)) {
    return [this, key, decode] { return required(key, decode); };
  }
  // A value handed to its owner's decoder as the text the page wrote, repeated keys included: for
  // a record read by the same rules as its file (the settings record, for one).
  template <class T>
  auto value_text(std::string_view key, jsonio::Decoded<T> (*decode)(std::string_view)) {
    return [this, key, decode]() -> Built<T> {
      auto e = entry(key);
      if (!e) return tl::unexpected(std::move(e).error());
      if (*e == nullptr)
        return tl::unexpected(invalid_args(key, command_, missing_key(command_, key)));
      auto v = decode(written(key, **e));
      if (!v) return tl::unexpected(invalid_args(key, command_, v.error()));
      return std::move(*v);
    };
  }

 private:
  static jsonio::Decoded<std::uint64_t> as_u64(const Value& v) { return jsonio::as_u64(v); }
  static jsonio::Decoded<std::uint64_t> as_usize(const Value& v) {
    return jsonio::as_unsigned(v, "usize");
  }

  // The payload's entry under `key`: none when absent; an error text for a bytes payload.
  Built<const Value*> entry(std::string_view key) const;
  // The text of the entry `value` under `key` as the page wrote it (a scalar as written back).
  std::string written(std::string_view key, const Value& value) const;

  template <class T>
  Built<T> required(std::string_view key, jsonio::Decoded<T> (*decode)(const Value&)) const {
    auto e = entry(key);
    if (!e) return tl::unexpected(std::move(e).error());
    if (*e == nullptr)
      return tl::unexpected(invalid_args(key, command_, missing_key(command_, key)));
    auto v = decode(**e);
    if (!v) return tl::unexpected(invalid_args(key, command_, v.error()));
    return std::move(*v);
  }

  template <class T>
  Built<std::optional<T>> optional(std::string_view key,
                                   jsonio::Decoded<T> (*decode)(const Value&)) const {
    auto e = entry(key);
    if (!e) return tl::unexpected(std::move(e).error());
    if (*e == nullptr || (*e)->is_null()) return std::optional<T>{};
    auto v = decode(**e);
    if (!v) return tl::unexpected(invalid_args(key, command_, v.error()));
    return std::optional<T>(std::move(*v));
  }

  native::App& app_;
  std::string command_;
  std::string text_;                     // the payload as the page sent it
  std::optional<jsonio::Document> doc_;  // none: a bytes payload
};

// ---- results to answers ----

inline native::Answer to_answer(native::Answer a) {
  return a;
}

template <class E>
std::string error_text(E&& e) {
  if constexpr (std::is_convertible_v<E, std::string>) {
    return std::string(std::forward<E>(e));
  } else {
    return std::string(e.display());
  }
}

template <class T, class E>
native::Answer to_answer(tl::expected<T, E> r) {
  if (!r) return tl::unexpected(error_text(std::move(r).error()));
  if constexpr (std::is_void_v<T>) {
    return nlohmann::json(nullptr);
  } else {
    return to_answer(std::move(*r));
  }
}

template <class T>
native::Answer to_answer(std::optional<T> v) {
  if (!v) return nlohmann::json(nullptr);
  return to_answer(std::move(*v));
}

// Built straight into the answer's own JSON type: a detour through nlohmann::json would sort the
// keys of a record alphabetically.
template <class T>
native::Answer to_answer(T&& v) {
  return native::Json(std::forward<T>(v));
}

// Builds the arguments one at a time and calls `handler` with all of them; the first argument
// that fails is the answer and the later ones are never built.
template <class F>
native::Answer call(F&& handler) {
  if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
    handler();
    return nlohmann::json(nullptr);
  } else {
    return to_answer(handler());
  }
}

template <class F, class B, class... Bs>
native::Answer call(F&& handler, B&& build, Bs&&... rest) {
  auto arg = build();
  if (!arg) return tl::unexpected(std::move(arg).error());
  return call(
      [&](auto&&... more) -> decltype(auto) {
        return handler(*arg, std::forward<decltype(more)>(more)...);
      },
      std::forward<Bs>(rest)...);
}

}  // namespace commands

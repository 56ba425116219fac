/*
 * Writes the error texts of argument decoding and gives the builders in args.h their access to the
 * payload. The constructor parses the text once; each builder then looks up its key through entry,
 * whose result tells a bytes payload, an absent key and a value apart.
 */
#include "commands/args.h"

namespace commands {

std::string invalid_args(std::string_view key, std::string_view cmd, std::string_view message) {
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(cmd).append("`: ").append(message);
  return s;
}

std::string missing_key(std::string_view cmd, std::string_view key) {
  std::string s = "command ";
  s.append(cmd).append(" missing required key ").append(key);
  return s;
}

std::string bytes_payload(std::string_view cmd, std::string_view key) {
  std::string s = "command ";
  s.append(cmd)
      .append(" expected a value for key ")
      .append(key)
      .append(" but the IPC call used a bytes payload");
  return s;
}

std::string state_not_managed(std::string_view cmd) {
  std::string s = "state not managed for field `state` on command `";
  s.append(cmd).append("`. You must call `.manage()` before using this command");
  return s;
}

Args::Args(native::App& app, std::string command, std::string_view args_json)
    : app_(app), command_(std::move(command)), text_(args_json) {
  // Text that is not one JSON value stands for a bytes payload; a repeated key keeps its first
  // value rather than turning the call into one.
  auto doc = jsonio::parse_document(text_);
  if (!doc.syntax) doc_ = std::move(doc);
}

Built<const Args::Value*> Args::entry(std::string_view key) const {
  if (!doc_) return tl::unexpected(invalid_args(key, command_, bytes_payload(command_, key)));
  const Value& payload = doc_->value;
  // JSON that is not an object, such as 5 or [1], has no keys: a required argument then reports a
  // missing key and an optional one is empty.
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(key);
  if (it == payload.end()) return nullptr;
  return &*it;
}

std::string Args::written(std::string_view key, const Value& value) const {
  // Needs doc_ to be set, which value_text ensures by calling entry first.
  if (auto text = jsonio::container_text(*doc_, text_, key)) return std::string(*text);
  return jsonio::dump_compact(value);
}

}  // namespace commands

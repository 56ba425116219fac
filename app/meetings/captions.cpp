/*
 * Decodes posted caption batches and keeps the captions for a recording. A body is checked for
 * UTF-8 before the JSON reader hands it to decode_batch, which decodes each element with
 * decode_caption. In the store, upsert keeps the arrival order, the captions by id and the byte
 * total in step, and to_segments walks that order to produce the transcript.
 */
#include "meetings/captions.h"

#include <algorithm>

#include "core/json_tree.h"
#include "core/jsonio.h"
#include "core/text.h"

namespace meetings::extension_link {
namespace {

using jsonio::tree::Decoded;
using jsonio::tree::put;
using jsonio::tree::Value;

// The flags tell an absent field from an empty or zero one: a `ts` of 0 is accepted, no `ts` is an
// error. Unknown keys are ignored.
Decoded<CaptionEvent> decode_caption(Value n) {
  CaptionEvent c;
  bool id = false, ts = false, name = false, has_text = false;
  auto r = jsonio::tree::members(n, "struct CaptionEvent", [&](std::string_view k, Value v) {
    if (k == "id") {
      id = true;
      return put(jsonio::tree::text(v), c.id);
    }
    if (k == "ts") {
      ts = true;
      return put(jsonio::tree::u64(v), c.ts);
    }
    if (k == "name") {
      name = true;
      return put(jsonio::tree::text(v), c.name);
    }
    if (k == "text") {
      has_text = true;
      return put(jsonio::tree::text(v), c.text);
    }
    return Decoded<void>{};
  });
  if (!r) return tl::make_unexpected(std::move(r).error());
  // Checked in this order, so with several fields absent the first one listed is reported.
  for (auto [key, seen] : {std::pair{"id", id}, {"ts", ts}, {"name", name}, {"text", has_text}}) {
    if (!seen) return tl::make_unexpected(jsonio::tree::missing_field(n, key));
  }
  return c;
}

// A batch without `events` decodes as an empty one.
Decoded<std::vector<CaptionEvent>> decode_batch(Value n) {
  std::vector<CaptionEvent> events;
  auto r = jsonio::tree::members(n, "struct CaptionBatch", [&](std::string_view k, Value v) {
    if (k == "events") {
      return put(jsonio::tree::list<CaptionEvent>(v, decode_caption), events);
    }
    return Decoded<void>{};
  });
  if (!r) return tl::make_unexpected(std::move(r).error());
  return events;
}

bool is_you(std::string_view name) {
  if (name.size() != 3) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  return lower(name[0]) == 'y' && lower(name[1]) == 'o' && lower(name[2]) == 'u';
}

}  // namespace

tl::expected<std::vector<CaptionEvent>, std::string> parse_caption_batch(std::string_view body) {
  if (!jsonio::is_valid_utf8(body)) return tl::make_unexpected(std::string(jsonio::kNotUtf8));
  return jsonio::tree::read(body, decode_batch);
}

bool CaptionStore::upsert(CaptionEvent caption) {
  // True, because false is kept for a full store. A blank update of a known id leaves its earlier
  // text in place.
  if (text::is_blank(caption.name) || text::is_blank(caption.text)) return true;
  const std::size_t size = caption.name.size() + caption.text.size();
  if (auto it = map_.find(caption.id); it != map_.end()) {
    const std::size_t old = it->second.name.size() + it->second.text.size();
    // Growth alone is tested, which also keeps the unsigned difference from wrapping; a shorter
    // text is accepted even at the bound.
    if (size > old && bytes_ + (size - old) > kMaxBytes) return false;
    bytes_ = bytes_ - old + size;
    it->second.name = std::move(caption.name);
    it->second.text = std::move(caption.text);
    return true;
  }
  if (!order_.empty()) {
    // Just the latest arrival is compared, so the same words are kept again once another caption
    // has come between.
    const CaptionEvent& latest = map_.at(order_.back());
    if (latest.name == caption.name && latest.text == caption.text) return true;
  }
  // The id is held twice, in `order` and as the map's key.
  const std::size_t added = size + 2 * caption.id.size();
  // Tested before anything is changed, so a refusal leaves all three members as they were.
  if (order_.size() >= kMaxCaptions || bytes_ + added > kMaxBytes) return false;
  bytes_ += added;
  order_.push_back(caption.id);
  std::string id = caption.id;
  map_.emplace(std::move(id), std::move(caption));
  return true;
}

std::vector<meetings::Segment> CaptionStore::to_segments(std::uint64_t start_ms) const {
  std::vector<meetings::Segment> out;
  out.reserve(order_.size());
  for (const auto& id : order_) {
    auto it = map_.find(id);
    if (it == map_.end()) continue;
    const CaptionEvent& c = it->second;
    std::string speaker = text::trim(c.name);
    if (is_you(speaker)) speaker = "you";
    // The times are unsigned, so an early caption must not be subtracted: with a start of 1000,
    // 1500 becomes 500 and 900 becomes 0.
    out.push_back({c.ts >= start_ms ? c.ts - start_ms : 0, std::move(speaker), text::trim(c.text)});
  }
  // Stability keeps captions with equal times, including those set to 0, in arrival order.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.t_ms < b.t_ms; });
  return out;
}

void CaptionStore::reset() {
  order_.clear();
  map_.clear();
  // Without this, the dropped captions would still count towards kMaxBytes.
  bytes_ = 0;
}

}  // namespace meetings::extension_link

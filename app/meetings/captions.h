// The browser extension's live captions of a recording: the batches it posts to the bridge, and
// the store that keeps them in first-arrival order, one entry per caption id with repeats
// filtered out, until the recorder turns them into transcript segments. A store is a plain value:
// whoever owns it (a recording) guards it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "meetings/store.h"

namespace meetings::extension_link {

// One caption as the extension sends it; the same id may come again with a changed name or text.
struct CaptionEvent {
  std::string id;
  std::uint64_t ts = 0;  // Unix ms, on the meeting start's clock
  std::string name;
  std::string text;
  friend bool operator==(const CaptionEvent&, const CaptionEvent&) = default;
};

// The body of one POST /captions, {"events": [...]}, read strictly: any fault anywhere fails the
// whole batch with the reader's message.
tl::expected<std::vector<CaptionEvent>, std::string> parse_caption_batch(std::string_view body);

// What became of captions handed to a recording.
enum class CaptionIntake {
  NoRecording,  // none runs: nothing kept
  Kept,         // every caption was applied
  Full,         // the store reached its bound: what it held stays, the rest was refused
};

// Invariant: the keys of `map` are exactly the ids in `order`. The store is bounded far beyond
// any real call (a three-hour meeting brings a few thousand captions of a few hundred bytes),
// so that a client posting without end cannot take all memory.
class CaptionStore {
 public:
  static constexpr std::size_t kMaxCaptions = 50'000;
  static constexpr std::size_t kMaxBytes = 32 * 1024 * 1024;  // ids, names and texts together

  // Drops a caption with a blank name or text; updates the name and text of a known id in place
  // (keeping its first time stamp and place); drops a new id that repeats the latest caption's
  // name and text byte for byte; otherwise appends it. False, with the store unchanged, when
  // keeping it would pass a bound.
  bool upsert(CaptionEvent caption);

  // One segment per caption in first-arrival order, stably sorted by t_ms (ts - start_ms, or 0
  // before the start): speaker and text trimmed, any case of "you" as the microphone's "you".
  std::vector<meetings::Segment> to_segments(std::uint64_t start_ms) const;

  void reset();

  std::size_t size() const { return order_.size(); }
  std::size_t bytes() const { return bytes_; }

 private:
  std::vector<std::string> order_;
  std::size_t bytes_ = 0;
  std::unordered_map<std::string, CaptionEvent> map_;
};

}  // namespace meetings::extension_link

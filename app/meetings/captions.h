// The browser extension's captions of the running meeting, held in shell::AppState. Only the data
// lives here; the meeting subsystem owns inserting, resetting and turning captions into segments.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace extension_link {

// One caption as the extension sends it.
struct CaptionEvent {
  std::string id;
  std::uint64_t ts = 0;  // Unix ms
  std::string name;
  std::string text;
};

// Invariant: the keys of `map` are exactly the ids in `order` (first-accepted order).
struct CaptionStore {
  std::vector<std::string> order;
  std::map<std::string, CaptionEvent> map;

  void reset() {
    order.clear();
    map.clear();
  }
};

}  // namespace extension_link

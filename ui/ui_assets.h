// The embedded pages (generated from the page build by ui/embed.cmake) and the window icon.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ui_assets {

struct Entry {
  const char* path;          // "/history.html"
  const std::uint8_t* data;  // Brotli stream of the file's bytes
  std::size_t size;
};

extern const Entry kEntries[];
extern const std::size_t kEntryCount;

// The 32x32 default window icon: PNG, and 8-bit RGBA rows from top to bottom.
extern const std::uint8_t kIconPng[];
extern const std::size_t kIconPngSize;
extern const std::uint8_t kIconRgba[];
extern const std::size_t kIconRgbaSize;

}  // namespace ui_assets

// The release values of the seams that a test build fills from its environment
// (meetings/test_hooks.cpp).
#include "meetings/detector.h"
#include "meetings/extension_link.h"
#include "meetings/recording.h"

namespace meetings {

std::chrono::milliseconds detector::scan_period() {
  return kScanPeriod;
}

std::unique_ptr<detector::ScanPace> detector::scan_pace() {
  return nullptr;
}

std::chrono::milliseconds chunk_length() {
  return kChunk;
}

std::uint16_t extension_link::port() {
  return kPort;
}

}  // namespace meetings

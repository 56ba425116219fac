// Helpers for tests against the desktop's PulseAudio: sink mic_feed feeds the source
// virtual_mic (the default source); virtual_speaker is the default sink.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>
#include "support/temp_dir.h"

namespace audio_test {

// Runs a shell command and gives its standard output.
inline std::string run(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  std::array<char, 4096> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) {
    out.append(buffer.data(), n);
  }
  return out;
}

using support::TempDir;

// Writes a sine tone as a WAV file with sox.
inline std::filesystem::path make_tone(const TempDir& dir, double seconds, int frequency) {
  auto path = dir.path() / ("tone" + std::to_string(frequency) + ".wav");
  std::string command = "sox -n -r 16000 -c 1 -b 16 '" + path.string() + "' synth " +
                        std::to_string(seconds) + " sine " + std::to_string(frequency) + " vol 0.5";
  std::system(command.c_str());
  return path;
}

// Plays a file into a sink and waits until it has played.
inline int play_into(const std::string& sink, const std::filesystem::path& file) {
  std::string command = "paplay --device=" + sink + " '" + file.string() + "'";
  return std::system(command.c_str());
}

// Waits until the capture's stream delivers (a freshly started server may take a second or two
// to run its sinks), dropping what came so far. False when nothing came within 10 s.
template <typename Capture>
bool wait_until_live(Capture& capture) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!capture.drain_16k().empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Counts samples above a small threshold, and the zero crossings among them.
struct Signal {
  std::size_t loud = 0;
  std::size_t crossings = 0;
};

inline Signal analyse(const std::vector<std::int16_t>& samples, int threshold = 1000) {
  Signal s;
  int last_sign = 0;
  for (std::int16_t v : samples) {
    if (std::abs(v) <= threshold) continue;
    ++s.loud;
    int sign = v > 0 ? 1 : -1;
    if (last_sign != 0 && sign != last_sign) ++s.crossings;
    last_sign = sign;
  }
  return s;
}

}  // namespace audio_test

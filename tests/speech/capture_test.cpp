// The capture against the desktop's real PulseAudio server: a 440 Hz tone played into mic_feed
// reaches the source virtual_mic; one played to the default sink is the system audio.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "core/logging.h"
#include "native/audio_capture.h"
#include "speech/audio_test_env.h"
#include "speech/capture.h"
#include "speech/pulse_fixture.h"

namespace {

using speech::capture::Capture;
using namespace std::chrono_literals;
using audio_test::analyse;

constexpr int kTone = 440;
constexpr double kSeconds = 1.0;

// Plays the tone into `sink` while the capture runs; gives the samples and the loudest level the
// level handle showed meanwhile.
struct Recorded {
  std::vector<std::int16_t> samples;
  float peak_level = 0.0f;
};

// The level of a block of the tone (its RMS is 0.354), and of a block of the sinks' silence.
constexpr float kHeard = 0.1f;
constexpr float kSilent = 0.01f;

// Plays `tone` into `sink` and returns once the capture has taken all of it: the level, loud while
// the tone's blocks arrive, falls back to silence after the last of them (blocks arrive in order),
// or 10 s after the player ended. Gives the loudest level seen.
float play_through(const speech::capture::LevelHandle& level, const std::string& sink,
                   const std::filesystem::path& tone) {
  std::atomic<bool> played{false};
  std::thread player([&] {
    audio_test::play_into(sink, tone);
    played = true;
  });
  float peak = 0.0f;
  std::optional<std::chrono::steady_clock::time_point> give_up;
  while (true) {
    const float current = level.current();
    peak = std::max(peak, current);
    if (played) {
      if (peak >= kHeard && current <= kSilent) break;
      if (!give_up) give_up = std::chrono::steady_clock::now() + 10s;
      if (std::chrono::steady_clock::now() > *give_up) break;
    }
    std::this_thread::sleep_for(2ms);
  }
  player.join();
  return peak;
}

Recorded record_tone(Capture capture, const std::string& sink) {
  EXPECT_TRUE(audio_test::wait_until_live(capture));
  audio_test::TempDir dir;
  auto tone = audio_test::make_tone(dir, kSeconds, kTone);
  auto handle = capture.level_handle();
  const float peak = play_through(handle, sink, tone);
  EXPECT_TRUE(handle.is_running());
  auto samples = std::move(capture).stop();
  EXPECT_FALSE(handle.is_running());
  return {std::move(samples), peak};
}

// This process's log files, in a folder of their own from the first call on (what was logged
// before went to standard error only).
const std::filesystem::path& log_dir() {
  static const audio_test::TempDir dir;
  static const bool started = (logging::init(dir.path()), true);
  (void)started;
  return dir.path();
}

// Whether a log line holding `text` came within 20 s.
bool logged(std::string_view text) {
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    logging::flush();
    for (const auto& file : std::filesystem::directory_iterator(log_dir())) {
      std::ifstream in(file.path());
      for (std::string line; std::getline(in, line);) {
        if (line.find(text) != std::string::npos) return true;
      }
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// About one second of a 440 Hz tone at 16 kHz: ~15,400 loud samples (the rest lie near the zero
// crossings) and ~880 sign changes.
void expect_one_second_of_tone(const Recorded& r) {
  auto s = analyse(r.samples);
  EXPECT_GT(s.loud, 0.85 * 16000 * 0.96) << "samples: " << r.samples.size();
  EXPECT_LT(s.loud, 1.10 * 16000);
  EXPECT_NEAR(static_cast<double>(s.crossings), 2.0 * kTone * kSeconds, 0.1 * 2 * kTone);
  EXPECT_GT(r.peak_level, 0.2f);
  EXPECT_LT(r.peak_level, 0.5f);  // RMS of a 0.5 sine is 0.354
}

TEST(Capture, NamedSource_RecordsToneAt16k) {
  auto capture = Capture::start(std::string("virtual_mic"));
  ASSERT_TRUE(capture) << capture.error();
  expect_one_second_of_tone(record_tone(std::move(*capture), "mic_feed"));
}

TEST(Capture, DefaultSource_RecordsToneAt16k) {
  auto capture = Capture::start(std::nullopt);
  ASSERT_TRUE(capture) << capture.error();
  expect_one_second_of_tone(record_tone(std::move(*capture), "mic_feed"));
}

TEST(Capture, Loopback_RecordsWhatTheDefaultSinkPlays) {
  auto capture = Capture::start_loopback();
  ASSERT_TRUE(capture) << capture.error();
  expect_one_second_of_tone(record_tone(std::move(*capture), "virtual_speaker"));
}

TEST(Capture, SignedStreamAt48kStereo_RecordsToneAt16k) {
  auto host = native::AudioHost::connect();
  ASSERT_TRUE(host) << host.error();
  native::InputConfig config{48000, 2, native::SampleFormat::I16};
  auto capture = Capture::from_device(*host, "virtual_mic", config);
  ASSERT_TRUE(capture) << capture.error();
  expect_one_second_of_tone(record_tone(std::move(*capture), "mic_feed"));
}

TEST(Capture, OtherSampleFormats_AreRefused) {
  auto host = native::AudioHost::connect();
  ASSERT_TRUE(host) << host.error();
  using F = native::SampleFormat;
  for (auto [format, name] : {std::pair{F::I8, "I8"}, std::pair{F::I32, "I32"},
                              std::pair{F::U16, "U16"}, std::pair{F::F64, "F64"}}) {
    auto capture = Capture::from_device(*host, "virtual_mic", {16000, 1, format});
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error(), std::string("unsupported sample format: ") + name);
  }
}

TEST(Capture, UnknownName_FailsWithNotFound) {
  for (std::string name : {"no_such_mic", "VIRTUAL_MIC", "virtual_mic ", ""}) {
    auto capture = Capture::start(name);
    ASSERT_FALSE(capture) << name;
    EXPECT_EQ(capture.error(), "input device " + name + " not found");
  }
}

TEST(Capture, OutputOnlyDeviceName_FailsWithNotFound) {
  auto capture = Capture::start(std::string("virtual_speaker"));
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error(), "input device virtual_speaker not found");
}

TEST(Capture, DefaultSourceIsAMonitor_FailsWithNoDefaultInputDevice) {
  std::string before = audio_test::run("pactl get-default-source");
  while (!before.empty() && before.back() == '\n') before.pop_back();
  ASSERT_EQ(before, "virtual_mic");
  audio_test::run("pactl set-default-source virtual_speaker.monitor");
  auto capture = Capture::start(std::nullopt);
  audio_test::run("pactl set-default-source " + before);
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error(), "no default input device");
}

TEST(Capture, NoSoundServer_FailsWithServerError) {
  audio_test::ScopedEnv env("PULSE_SERVER", "unix:/nonexistent/pulse/native");
  auto capture = Capture::start(std::nullopt);
  ASSERT_FALSE(capture);
  EXPECT_FALSE(capture.error().empty());
  auto loopback = Capture::start_loopback();
  ASSERT_FALSE(loopback);
  EXPECT_EQ(loopback.error().rfind("system-audio capture unavailable (", 0), 0u)
      << loopback.error();
}

TEST(Capture, Drain_TakesSamplesSoFarAndKeepsRunning) {
  auto capture = Capture::start(std::string("virtual_mic"));
  ASSERT_TRUE(capture) << capture.error();
  ASSERT_TRUE(audio_test::wait_until_live(*capture));
  audio_test::TempDir dir;
  play_through(capture->level_handle(), "mic_feed", audio_test::make_tone(dir, 0.5, 440));
  auto first = capture->drain_16k();
  EXPECT_GT(analyse(first).loud, 0.85 * 8000 * 0.96);
  EXPECT_TRUE(capture->level_handle().is_running());

  play_through(capture->level_handle(), "mic_feed", audio_test::make_tone(dir, 0.5, 1000));
  auto second = std::move(*capture).stop();
  auto s = analyse(second);
  EXPECT_GT(s.loud, 0.85 * 8000 * 0.9);
  // The second part holds the 1 kHz tone only: ~1,000 sign changes in half a second.
  EXPECT_NEAR(static_cast<double>(s.crossings), 1000.0, 100.0);
}

TEST(Capture, DeviceRemovedWhileRecording_StopStillEnds) {
  std::string module = audio_test::run(
      "pactl load-module module-null-sink sink_name=gone_feed rate=16000 channels=1");
  ASSERT_FALSE(module.empty());
  std::string remap = audio_test::run(
      "pactl load-module module-remap-source master=gone_feed.monitor source_name=gone_mic");
  ASSERT_FALSE(remap.empty());
  log_dir();
  auto capture = Capture::start(std::string("gone_mic"));
  ASSERT_TRUE(capture) << capture.error();
  audio_test::run("pactl unload-module " + remap);
  audio_test::run("pactl unload-module " + module);
  // Stopped once the capture has heard that its stream ended.
  EXPECT_TRUE(logged("audio stream error"));
  auto samples = std::move(*capture).stop();
  EXPECT_LT(samples.size(), 16000u);
  EXPECT_FALSE(Capture::start(std::string("gone_mic")));
}

}  // namespace

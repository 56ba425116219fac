// The capture against the desktop's real PulseAudio server: a 440 Hz tone played into mic_feed
// reaches the source virtual_mic; one played to the default sink is the system audio.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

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

Recorded record_tone(Capture capture, const std::string& sink) {
  EXPECT_TRUE(audio_test::wait_until_live(capture));
  audio_test::TempDir dir;
  auto tone = audio_test::make_tone(dir, kSeconds, kTone);
  auto handle = capture.level_handle();
  std::atomic<bool> done{false};
  float peak = 0.0f;
  std::thread player([&] {
    audio_test::play_into(sink, tone);
    done = true;
  });
  while (!done) {
    peak = std::max(peak, handle.current());
    std::this_thread::sleep_for(5ms);
  }
  player.join();
  std::this_thread::sleep_for(300ms);  // the last blocks on their way
  EXPECT_TRUE(handle.is_running());
  auto samples = std::move(capture).stop();
  EXPECT_FALSE(handle.is_running());
  return {std::move(samples), peak};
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
  audio_test::play_into("mic_feed", audio_test::make_tone(dir, 0.5, 440));
  std::this_thread::sleep_for(300ms);
  auto first = capture->drain_16k();
  EXPECT_GT(analyse(first).loud, 0.85 * 8000 * 0.96);
  EXPECT_TRUE(capture->level_handle().is_running());

  audio_test::play_into("mic_feed", audio_test::make_tone(dir, 0.5, 1000));
  std::this_thread::sleep_for(300ms);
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
  auto capture = Capture::start(std::string("gone_mic"));
  ASSERT_TRUE(capture) << capture.error();
  audio_test::run("pactl unload-module " + remap);
  audio_test::run("pactl unload-module " + module);
  std::this_thread::sleep_for(200ms);
  auto samples = std::move(*capture).stop();
  EXPECT_LT(samples.size(), 16000u);
  EXPECT_FALSE(Capture::start(std::string("gone_mic")));
}

}  // namespace

// The cue against the desktop's PulseAudio: it decodes, reaches the default sink (recorded back
// from that sink's monitor) and plays on a thread of its own.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "dictation/sounds.h"
#include "native/audio_playback.h"
#include "speech/audio_test_env.h"
#include "speech/capture.h"
#include "speech/pulse_fixture.h"

namespace {

using namespace std::chrono_literals;

TEST(Cue, EmbeddedFile_IsAnId3TaggedMp3OfAboutATenthOfASecond) {
  auto mp3 = dictation::sounds::cue_mp3();
  ASSERT_GT(mp3.size(), 10u);
  EXPECT_EQ(std::string(mp3.begin(), mp3.begin() + 3), "ID3");
  auto decoded = native::decode_mp3(mp3);
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_TRUE(decoded->duration);
  EXPECT_GE(decoded->duration->count(), 80);
  EXPECT_LE(decoded->duration->count(), 160);
  // Stereo at 44.1 kHz, about as long as the duration says.
  EXPECT_EQ(decoded->samples.size() % 2, 0u);
  EXPECT_NEAR(decoded->samples.size() / 2 / 44.1, decoded->duration->count(), 40.0);
  EXPECT_GT(audio_test::analyse(decoded->samples).loud, 1000u);
}

TEST(Cue, GarbageBytes_FailToDecode) {
  std::vector<std::uint8_t> junk(500, 0x5a);
  EXPECT_FALSE(native::decode_mp3(junk));
}

TEST(Cue, PlayBlocking_ReachesTheDefaultSink) {
  auto monitor = speech::capture::Capture::start(std::string("virtual_speaker.monitor"));
  ASSERT_TRUE(monitor) << monitor.error();
  ASSERT_TRUE(audio_test::wait_until_live(*monitor));
  auto played = dictation::sounds::play_blocking();
  ASSERT_TRUE(played) << played.error();
  std::this_thread::sleep_for(200ms);
  auto samples = std::move(*monitor).stop();
  EXPECT_GT(audio_test::analyse(samples).loud, 500u);
}

// A sound server that falls behind the clock (here its sink is suspended for a while) must not
// cut the cue short: the stream stays open until the server has played all of it.
TEST(Cue, PlayBlocking_WaitsForASoundServerThatLagsBehind) {
  audio_test::ScopedEnv default_sink("PULSE_SINK", "lagging_speaker");
  const std::string module =
      audio_test::run("pactl load-module module-null-sink sink_name=lagging_speaker");
  ASSERT_FALSE(module.empty());
  struct Unload {
    std::string module;
    ~Unload() { audio_test::run("pactl unload-module " + module); }
  } unload{module};
  auto monitor = speech::capture::Capture::start(std::string("lagging_speaker.monitor"));
  ASSERT_TRUE(monitor) << monitor.error();
  ASSERT_TRUE(audio_test::wait_until_live(*monitor));
  audio_test::run("pactl suspend-sink lagging_speaker 1");
  std::atomic<bool> returned = false;
  tl::expected<void, std::string> played;
  std::jthread player([&] {
    played = dictation::sounds::play_blocking();
    returned = true;
  });
  // Well past the cue's own length: still waiting for the server.
  std::this_thread::sleep_for(800ms);
  EXPECT_FALSE(returned);
  audio_test::run("pactl suspend-sink lagging_speaker 0");
  player.join();
  ASSERT_TRUE(played) << played.error();
  std::this_thread::sleep_for(200ms);
  auto samples = std::move(*monitor).stop();
  EXPECT_GT(audio_test::analyse(samples).loud, 500u);
}

TEST(Cue, Play_ReturnsBeforeTheCueIsHeard) {
  auto monitor = speech::capture::Capture::start(std::string("virtual_speaker.monitor"));
  ASSERT_TRUE(monitor) << monitor.error();
  ASSERT_TRUE(audio_test::wait_until_live(*monitor));
  dictation::sounds::play();
  // Had play() waited for the cue, the monitor would already hold it.
  auto before = monitor->drain_16k();
  EXPECT_EQ(audio_test::analyse(before).loud, 0u);
  std::size_t loud = 0;
  for (int i = 0; i < 500 && loud < 500; ++i) {
    std::this_thread::sleep_for(10ms);
    loud += audio_test::analyse(monitor->drain_16k()).loud;
  }
  EXPECT_GE(loud, 500u);
}

TEST(Cue, NoOutputDevice_IsAnError) {
  audio_test::ScopedEnv env("PULSE_SERVER", "unix:/nonexistent/pulse/native");
  auto played = dictation::sounds::play_blocking();
  ASSERT_FALSE(played);
  EXPECT_EQ(played.error().rfind("no output device: ", 0), 0u) << played.error();
  dictation::sounds::play();  // logs and returns
}

}  // namespace

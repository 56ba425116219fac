// The system-audio layer: the block conversion by itself, and the monitor source of the desktop's
// real PulseAudio (the default sink virtual_speaker is kept busy by the desktop).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "native/system_audio.h"
#include "speech/system_audio.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using speech::sysaudio::Ctx;
using speech::sysaudio::on_audio;
namespace capture = speech::capture;

// A capture's three values, made here so that the sanitizer builds need no more of the capture.
Ctx make_ctx() {
  // The flag starts as true because on_audio adds nothing while it is false. Copies of a Ctx share
  // the same three values.
  return Ctx{std::make_shared<capture::SampleList>(),
             std::make_shared<std::atomic<std::uint32_t>>(capture::level_to_bits(0.0f)),
             std::make_shared<std::atomic<bool>>(true)};
}

std::size_t buffered(const Ctx& ctx) {
  // The source's callback may be appending from another thread, so the size is read under the
  // buffer's lock.
  std::lock_guard lock(ctx.buffer->mutex);
  return ctx.buffer->samples.size();
}

// Waits until the source has delivered something; false after 10 s.
bool wait_for_audio(const Ctx& ctx) {
  for (int i = 0; i < 1000 && buffered(ctx) == 0; ++i) std::this_thread::sleep_for(10ms);
  return buffered(ctx) > 0;
}

TEST(SystemAudioBlock, IsResampledTo16kEachBlockByItself) {
  struct Case {
    std::int32_t frames;
    double rate;
    std::size_t samples;
  };
  // The count is frames * 16000 / rate, rounded down: 1024 at 48000 gives 341.33, so 341, and 2
  // frames give none. The rate 48000.7 must give the same count as 48000.
  for (const Case& c : {Case{1024, 48000.0, 341}, Case{480, 48000.0, 160}, Case{441, 44100.0, 160},
                        Case{160, 16000.0, 160}, Case{2, 48000.0, 0}, Case{1024, 48000.7, 341}}) {
    Ctx ctx = make_ctx();
    std::vector<float> block(static_cast<std::size_t>(c.frames), 0.5f);
    on_audio(&ctx, block.data(), c.frames, c.rate);
    EXPECT_EQ(buffered(ctx), c.samples) << c.frames << " frames at " << c.rate;
    // An empty list has no front() to look at below.
    if (c.samples == 0) continue;
    EXPECT_FLOAT_EQ(capture::level_from_bits(ctx.level->load()), 0.5f);
    // 0.5 * 32767 is 16383.5, and the cast drops the fraction: 16383.
    EXPECT_EQ(ctx.buffer->samples.front(), static_cast<std::int16_t>(0.5f * 32767.0f));
  }
}

TEST(SystemAudioBlock, EveryThirdFrameAt48k) {
  Ctx ctx = make_ctx();
  std::vector<float> block(1024);
  // A rising ramp gives neighbouring frames different 16-bit values, about 16 apart, so picking
  // the wrong frame or averaging several would show.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(i) / 2048.0f;
  on_audio(&ctx, block.data(), 1024, 48000.0);
  ASSERT_EQ(buffered(ctx), 341u);
  // Sample 340 comes from frame 1020. Plain picking is expected, with no filtering between frames.
  for (std::size_t i = 0; i < 341; ++i) {
    EXPECT_EQ(ctx.buffer->samples[i], static_cast<std::int16_t>(block[i * 3] * 32767.0f)) << i;
  }
}

TEST(SystemAudioBlock, IgnoredCallsAddNothing) {
  std::vector<float> block(1024, 0.5f);
  Ctx ctx = make_ctx();
  on_audio(nullptr, block.data(), 1024, 48000.0);
  on_audio(&ctx, nullptr, 1024, 48000.0);
  on_audio(&ctx, block.data(), 0, 48000.0);
  on_audio(&ctx, block.data(), -5, 48000.0);
  on_audio(&ctx, block.data(), 1024, 0.0);
  on_audio(&ctx, block.data(), 1024, -48000.0);
  on_audio(&ctx, block.data(), 1024, 0.4);  // below one whole hertz
  EXPECT_EQ(buffered(ctx), 0u);
  // The same valid block that would otherwise be stored is now refused because of the flag alone.
  ctx.recording->store(false);
  on_audio(&ctx, block.data(), 1024, 48000.0);
  EXPECT_EQ(buffered(ctx), 0u);
  // The level has to stay untouched as well; an accepted block of 0.5 would have raised it.
  EXPECT_FLOAT_EQ(capture::level_from_bits(ctx.level->load()), 0.0f);
}

TEST(SystemAudioSource, StopWithANullHandleDoesNothing) {
  native::sysaudio::Handle handle;
  native::sysaudio::stop(handle);
  // A second stop on the same handle must be harmless too.
  native::sysaudio::stop(handle);
  EXPECT_FALSE(handle);
}

TEST(SystemAudioSource, MonitorDeliversAndNothingComesAfterTheFlagIsCleared) {
  Ctx ctx = make_ctx();
  auto handle = native::sysaudio::start(&on_audio, &ctx);
  ASSERT_TRUE(handle) << handle.error();
  // Without this, a source that never delivered would pass the later check.
  ASSERT_TRUE(wait_for_audio(ctx));
  // The source keeps running here, so it is the flag, not stop, that must keep new samples out.
  ctx.recording->store(false);
  std::this_thread::sleep_for(50ms);  // a block in progress may still finish
  const std::size_t after_clear = buffered(ctx);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(buffered(ctx), after_clear);
  native::sysaudio::stop(*handle);
  // stop also empties the caller's handle.
  EXPECT_FALSE(*handle);
}

// Start and stop while blocks keep arriving; each context is released right after its stop, so
// a callback that outlived the stop would touch freed memory (the sanitizer builds see it) or
// grow a buffer that must stay as the stop left it.
TEST(SystemAudioSource, StopUnderLoad_NoCallbackOutlivesIt) {
  for (int round = 0; round < 8; ++round) {
    // Held on the heap so that it can be freed within the round, right after stop.
    auto ctx = std::make_unique<Ctx>(make_ctx());
    // A second owner keeps the sample list alive after the context is gone, so its size can still
    // be compared.
    auto buffer = ctx->buffer;
    auto handle = native::sysaudio::start(&on_audio, ctx.get());
    ASSERT_TRUE(handle) << handle.error();
    ASSERT_TRUE(wait_for_audio(*ctx)) << "round " << round;
    native::sysaudio::stop(*handle);
    ctx.reset();
    std::size_t at_stop;
    {
      std::lock_guard lock(buffer->mutex);
      at_stop = buffer->samples.size();
    }
    // Time for a late callback to show itself before the size is read again.
    std::this_thread::sleep_for(60ms);
    std::lock_guard lock(buffer->mutex);
    EXPECT_EQ(buffer->samples.size(), at_stop) << "round " << round;
  }
}

TEST(SystemAudioSource, StreamReleaseStopsTheSourceBeforeTheValues) {
  Ctx ctx = make_ctx();
  auto stream = speech::sysaudio::SystemAudioStream::start(ctx.buffer, ctx.level, ctx.recording);
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE(wait_for_audio(ctx));
  // Destroys the stream. The test's ctx still shares the buffer, so it can be read afterwards.
  stream->reset();
  const std::size_t at_release = buffered(ctx);
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(buffered(ctx), at_release);
}

// Sets PULSE_SERVER for a scope.
class PulseServer {
 public:
  explicit PulseServer(const std::string& value) {
    // Copied into a string at once, because the setenv below may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv("PULSE_SERVER")) old_ = old;
    setenv("PULSE_SERVER", value.c_str(), 1);
  }
  ~PulseServer() { setenv("PULSE_SERVER", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST(SystemAudioSource, NoSoundServer_NullHandleWithWhatIsMissing) {
  // Must come before start, which looks for the server; the previous value returns when the test
  // ends.
  PulseServer dead("unix:/nonexistent/pulse/native");
  Ctx ctx = make_ctx();
  auto stream = speech::sysaudio::SystemAudioStream::start(ctx.buffer, ctx.level, ctx.recording);
  ASSERT_FALSE(stream);
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
  // detail after it open.
  EXPECT_EQ(stream.error().rfind(
                "system-audio capture unavailable (no PulseAudio monitor of the default output "
                "device: ",
                0),
            0u)
      << stream.error();
}

TEST(SystemAudioSource, ServerThatNeverAnswers_GivesUpAfterTheConnectTime) {
  support::TempDir dir;
  const std::string path = (dir.path() / "silent").string();
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying one byte less than the field holds keeps the final zero from the initialisation above.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);  // connections wait in the backlog, never answered
  // The kernel completes the connection from the backlog, so the client connects and then waits
  // for a reply instead of being refused.
  PulseServer silent("unix:" + path);
  Ctx ctx = make_ctx();
  // The short limit of 300 ms keeps the test quick.
  auto handle = native::sysaudio::start(&on_audio, &ctx, 300ms);
  ::close(listener);
  ASSERT_FALSE(handle);
  // This is the native layer's own text, without the longer prefix that SystemAudioStream::start
  // reports.
  EXPECT_EQ(handle.error(), "the sound server did not answer in time");
}

}  // namespace

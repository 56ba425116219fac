// Input access on X11: trust follows XTEST on the display; the microphone is authorized.
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dictation/permissions.h"
#include "native/permissions.h"
#include "speech/audio_test_env.h"
#include "speech/pulse_fixture.h"

namespace {

// The mapping is total over what is tried here: 0 to 2 keep their own variants, while 3 and the
// out-of-range 4 and 99 all give Authorized, so an unknown status is neither refused nor an error.
TEST(MicAuth, StatusValues_MapToVariants) {
  struct Case {
    int status;
    dictation::permissions::MicAuth auth;
    const char* name;
  };
  for (const Case& c : {Case{0, dictation::permissions::MicAuth::NotDetermined, "NotDetermined"},
                        Case{1, dictation::permissions::MicAuth::Restricted, "Restricted"},
                        Case{2, dictation::permissions::MicAuth::Denied, "Denied"},
                        Case{3, dictation::permissions::MicAuth::Authorized, "Authorized"},
                        Case{4, dictation::permissions::MicAuth::Authorized, "Authorized"},
                        Case{99, dictation::permissions::MicAuth::Authorized, "Authorized"}}) {
    EXPECT_EQ(dictation::permissions::mic_auth_from_status(c.status), c.auth) << c.status;
    EXPECT_EQ(
        dictation::permissions::debug_name(dictation::permissions::mic_auth_from_status(c.status)),
        c.name);
  }
}

TEST(InputAccess, Microphone_IsAuthorized) {
  EXPECT_EQ(native::InputAccess().microphone(), dictation::permissions::MicAuth::Authorized);
}

// Needs a display with XTEST for the first two expectations. The same const object then answers
// false once DISPLAY is overridden, so trust has to be worked out at each call and not stored at
// construction.
TEST(InputAccess, Trust_FollowsXtestOnTheDisplay) {
  const native::InputAccess access;
  EXPECT_TRUE(access.trusted());
  EXPECT_TRUE(access.request_trust());
  audio_test::ScopedEnv no_display("DISPLAY", nullptr);
  EXPECT_FALSE(access.trusted());
  EXPECT_FALSE(access.request_trust());
}

// Walks one AxPrompt through trusted, untrusted and trusted again. The order matters because the
// flag, once set, would hide whether the trusted calls leave it alone.
TEST(Focus, PromptFlag_SetOnceAndOnlyWhenUntrusted) {
  const native::InputAccess access;
  dictation::permissions::AxPrompt prompt;
  ASSERT_FALSE(prompt.requested());
  prompt.when_ready(access);  // trusted: nothing
  EXPECT_TRUE(prompt.request_grant_once(access));
  EXPECT_FALSE(prompt.requested());
  {
    // The override lives only in this block, so the display is back for the last check below.
    audio_test::ScopedEnv no_display("DISPLAY", nullptr);
    EXPECT_FALSE(prompt.request_grant_once(access));  // asks the system
    EXPECT_TRUE(prompt.requested());
    // The result is false both times: it reports the trust state, not whether a prompt was shown.
    EXPECT_FALSE(prompt.request_grant_once(access));  // no second prompt
    prompt.when_ready(access);                        // warns
  }
  EXPECT_TRUE(prompt.request_grant_once(access));  // granted meanwhile
}

TEST(Focus, LegacyMarker_IsDeletedAndErrorsIgnored) {
  audio_test::TempDir dir;
  std::ofstream(dir.path() / ".ax_prompted") << "1";
  dictation::permissions::clear_legacy_ax_marker(dir.path());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ".ax_prompted"));
  dictation::permissions::clear_legacy_ax_marker(dir.path());              // missing
  dictation::permissions::clear_legacy_ax_marker(dir.path() / "nowhere");  // no folder
  // The folder needs a child, since a plain remove can delete an empty directory. The path is free
  // for it only because the first call removed the marker file.
  std::filesystem::create_directories(dir.path() / ".ax_prompted" / "inner");
  dictation::permissions::clear_legacy_ax_marker(dir.path());  // cannot be deleted
  EXPECT_TRUE(std::filesystem::exists(dir.path() / ".ax_prompted"));
}

// A stand-in main thread: tasks posted to it run when the test pumps them.
struct MainQueue {
  std::mutex mutex;
  std::vector<std::function<void()>> tasks;
  // Swaps the list out under the lock and runs the tasks after releasing it, so a task may post
  // another without deadlocking. That new task waits for the next pump.
  void pump() {
    std::vector<std::function<void()>> now;
    {
      std::lock_guard lock(mutex);
      now.swap(tasks);
    }
    for (auto& t : now) t();
  }
};

MainQueue queue;
std::thread::id ran_on;
int runs = 0;
void record_thread() {
  ran_on = std::this_thread::get_id();
  ++runs;
}

TEST(InputAccess, RunWhenActive_FromWorker_RunsOnTheMainThread) {
  const native::InputAccess access([](std::function<void()> task) {
    std::lock_guard lock(queue.mutex);
    queue.tasks.push_back(std::move(task));
  });
  runs = 0;
  // Each worker is joined before the next step, so everything it posted is in the queue when pump
  // runs and the count is exact.
  std::thread([&] { access.run_when_active(record_thread); }).join();
  std::thread([&] { access.request_microphone(record_thread); }).join();
  std::thread([&] { access.request_microphone(nullptr); }).join();
  access.run_when_active(nullptr);
  // Still zero: the workers only posted. Running a callback on the worker itself would show up
  // here.
  EXPECT_EQ(runs, 0);
  queue.pump();
  // Two real callbacks out of four calls; the null ones are accepted and add no run.
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  native::InputAccess().run_when_active(record_thread);  // no poster: inline
  EXPECT_EQ(runs, 3);
}

}  // namespace

// The window operations in process, on a real application object: from the main thread they
// act before returning, from a worker they are handed to the main thread and the call returns.
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "dictation/indicator.h"
#include "native/framework.h"
#include "native/window_list.h"
#include "shell/app_info.h"
#include "shell/windows.h"

namespace {

namespace fs = std::filesystem;

// One application and its AppInfo serve the whole suite, so a test must leave no window behind for
// the next. Without a display app_ stays null, and SetUp skips the tests.
class WindowOps : public ::testing::Test {
 protected:
  // HOME and the XDG folders point into a new temporary folder before the application is created,
  // so code that reads them from then on doesn't see the user's own.
  static void SetUpTestSuite() {
    if (!getenv("DISPLAY")) return;
    const char* desktop = getenv("DICTORA_DESKTOP_DIR");
    // mkdtemp writes the chosen name over the six X characters, so the template has to be a
    // writable string.
    std::string tmpl = (fs::path(desktop ? desktop : "/tmp") / "dictora-winops.XXXXXX").string();
    const fs::path home = mkdtemp(tmpl.data());
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    char arg0[] = "test_shell_windows";
    char* argv[] = {arg0, nullptr};
    auto created = native::App::create(1, argv);
    ASSERT_TRUE(created) << created.error();
    app_ = std::move(*created);
    auto ctx = shell::app_info::build_app_info();
    ASSERT_TRUE(ctx) << ctx.error();
    ctx_ = std::make_unique<shell::app_info::AppInfo>(std::move(*ctx));
    // The resolver reads ctx_ when it is called, not when it is set, so ctx_ has to outlive the
    // application.
    app_->set_asset_resolver([](const std::string& path) { return ctx_->assets.serve(path); });
  }
  // The application goes first because its asset resolver dereferences ctx_.
  static void TearDownTestSuite() {
    app_.reset();
    ctx_.reset();
  }
  void SetUp() override {
    if (!app_) GTEST_SKIP() << "needs the headless desktop (DISPLAY)";
  }
  // Waits until no label is left, since a close may take effect only on a later turn of the main
  // loop.
  void TearDown() override {
    if (!app_) return;
    for (const auto& label : app_->windows().labels()) app_->windows().close(label);
    native::pump_until([] { return app_->windows().labels().empty(); });
  }
  static inline std::unique_ptr<native::App> app_;
  static inline std::unique_ptr<shell::app_info::AppInfo> ctx_;
};

TEST_F(WindowOps, OpenOrFocusOnMainThread_WindowExistsWhenItReturns) {
  ASSERT_TRUE(shell::open_or_focus(*app_));
  EXPECT_EQ(app_->windows().labels(), std::vector<std::string>{"history"});
  EXPECT_EQ(app_->windows().uri("history"), "dictora://localhost/history.html");
  ASSERT_TRUE(shell::open_or_focus(*app_));  // focuses: never a second window
  EXPECT_EQ(app_->windows().labels(), std::vector<std::string>{"history"});
}

// The join comes before returned_ok is read, so the two threads don't race on it. The window can't
// exist until pump_until runs the work handed over.
TEST_F(WindowOps, OpenOrFocusFromWorker_ReturnsAtOnceAndTheMainThreadOpensIt) {
  bool returned_ok = false;
  std::thread worker([&] { returned_ok = shell::open_or_focus(*app_).has_value(); });
  worker.join();  // returned without the main loop having turned
  EXPECT_TRUE(returned_ok);
  EXPECT_FALSE(app_->windows().exists("history"));
  EXPECT_TRUE(native::pump_until([] { return app_->windows().exists("history"); }));
}

TEST_F(WindowOps, CloseIndicator_ClosesOnALaterTurnAndIgnoresAMissingOne) {
  dictation::close_indicator_window(*app_);  // none: nothing happens
  ASSERT_TRUE(app_->windows().create({"indicator", "Dictora", "/indicator.html", 200, 60}));
  dictation::close_indicator_window(*app_);
  EXPECT_TRUE(app_->windows().exists("indicator"));  // the close was posted, not run
  EXPECT_TRUE(native::pump_until([] { return !app_->windows().exists("indicator"); }));
}

// Both entry points refuse a mailto link, each with its own error text; open_in_browser gives the
// same refusal for a file link.
TEST_F(WindowOps, OpenUrl_RefusesWithoutStartingTheOpener) {
  EXPECT_EQ(shell::cmd_open_url(*app_, "mailto:someone@example.com").error(), "url not allowed");
  EXPECT_EQ(shell::open_in_browser(*app_, "mailto:someone@example.com").error(),
            "refusing to open a link that is not https");
  EXPECT_EQ(shell::open_in_browser(*app_, "file:///etc/passwd").error(),
            "refusing to open a link that is not https");
}

}  // namespace

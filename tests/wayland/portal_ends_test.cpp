// The typer's wait for the RemoteDesktop portal's answer when the portal ends instead (a crash,
// the user's session going) while its consent dialog would be open: the wait ends at once with
// the "lost the permission" failure, not at the end of the consent limit. The portal is
// ending_portal.py on a bus of this test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "native/linux/portal/remote_desktop.h"
#include "support/temp_dir.h"
#include "wayland/kde_session.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A session bus of this process's own: the portal's connection is the process's shared one,
// made at the first request, so the bus is set before any case runs.
class PrivateBus : public testing::Environment {
 public:
  void SetUp() override {
    socket_ = dir_.path() / "bus";
    daemon_ = std::make_unique<kde::Child>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 "--address=unix:path=" + socket_.string()});
    ASSERT_TRUE(kde::eventually([&] { return std::filesystem::exists(socket_); }, 20s));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket_.string()).c_str(), 1);
  }
  void TearDown() override { daemon_.reset(); }

 private:
  support::TempDir dir_;
  std::filesystem::path socket_;
  std::unique_ptr<kde::Child> daemon_;
};

const auto* const kBus = testing::AddGlobalTestEnvironment(new PrivateBus);

class PortalEnds : public testing::TestWithParam<const char*> {};

TEST_P(PortalEnds, WhileItsDialogIsOpen_TheTyperStopsWaitingAtOnce) {
  support::TempDir dir;
  const auto ready = dir.path() / "ready";
  kde::Child portal({"/usr/bin/python3", kde::env("WAYLAND_TESTS") + "/ending_portal.py",
                     GetParam(), ready.string()});
  ASSERT_TRUE(kde::eventually([&] { return std::filesystem::exists(ready); }, 30s));

  const auto t0 = Clock::now();
  portal::TyperOptions options;
  options.consent_limit = 5min;
  auto typer = portal::RemoteDesktopTyper::start(options);
  const auto waited = Clock::now() - t0;

  ASSERT_FALSE(typer) << "the typer started on a portal that ended";
  EXPECT_EQ(portal::failure_of(typer.error()), portal::Failure::SessionClosed) << typer.error();
  EXPECT_NE(typer.error().find(GetParam()), std::string::npos) << typer.error();
  // Far below the consent limit: the end of the portal, not the limit, ended the wait.
  EXPECT_LT(waited, 60s);
}

INSTANTIATE_TEST_SUITE_P(Portal, PortalEnds,
                         testing::Values("CreateSession", "SelectDevices", "Start"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace

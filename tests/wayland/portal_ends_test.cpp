// The typer's wait for the RemoteDesktop portal's answer when the portal ends instead (a crash,
// the user's session going) while its consent dialog would be open: the wait ends at once with
// the "lost the permission" failure, not at the end of the consent limit, and closing the session
// starts no new portal. The portal is ending_portal.py on a bus of this test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "native/linux/portal/remote_desktop.h"
#include "support/temp_dir.h"
#include "wayland/kde_session.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A session bus of this process's own: the portal's connection is the process's shared one,
// made at the first request, so the bus is set before any case runs. Its one service file stands
// for the desktop's portal, which the bus would start at a call to the portal's name while no one
// holds it: starting it leaves a mark and nothing else.
class PrivateBus : public testing::Environment {
 public:
  void SetUp() override {
    socket_ = dir_.path() / "bus";
    const auto services = dir_.path() / "services";
    std::filesystem::create_directories(services);
    std::ofstream(services / "org.freedesktop.portal.Desktop.service")
        << "[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=/usr/bin/touch "
        << restarted().string() << "\n";
    const auto config = dir_.path() / "bus.conf";
    std::ofstream(config)
        << "<busconfig><type>session</type><listen>unix:path=" << socket_.string()
        << "</listen><servicedir>" << services.string()
        << "</servicedir><policy context=\"default\"><allow send_destination=\"*\"/>"
           "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>";
    daemon_ = std::make_unique<kde::Child>(std::vector<std::string>{
        "dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile"});
    ASSERT_TRUE(kde::eventually([&] { return std::filesystem::exists(socket_); }, 20s));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket_.string()).c_str(), 1);
  }
  void TearDown() override { daemon_.reset(); }

  // The mark of a portal started by the bus.
  static std::filesystem::path restarted() { return dir_.path() / "restarted"; }

 private:
  static inline support::TempDir dir_;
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
  // The session is closed without the bus starting a portal for it, which would not know it.
  EXPECT_FALSE(std::filesystem::exists(PrivateBus::restarted()));
}

INSTANTIATE_TEST_SUITE_P(Portal, PortalEnds,
                         testing::Values("CreateSession", "SelectDevices", "Start"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace

// The self-update through the real binary: the test build copied to a folder of its own and run
// from there, its updater pointed at a fake update host on loopback HTTPS, releases signed with a
// throw-away key by scripts/sign-release, and as the new version a small program that leaves a
// marker when it runs.
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include <memory>

#include "shell/release_kit.h"
#include "support/app_harness.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;
using release_kit::KeyPair;

// Each test gets its own HOME, install folder and process, while the fakes, the signing key and
// the bytes of the test build are shared by the suite. A test launches the copy, publishes a
// release, lets check() find it and passes the `rid` of that record to the install operation;
// afterwards it compares the program file with the original or the new bytes.
class UpdaterApp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The binary's install ping goes to the fake backend too.
    fakes_ = std::make_unique<fakes::FakeServices>(
        fakes::FakeServices::Options{0, 0, {}, {"updates:0"}});
    keys_dir_ = std::make_unique<support::TempDir>();
    key_ = std::make_unique<KeyPair>(KeyPair::make(keys_dir_->path(), "release"));
    // Kept in memory for two uses: SetUp writes a fresh copy for each test, and the refusal tests
    // compare the installed file with it.
    original_ = std::make_unique<std::string>(read_file(app_binary()));
  }
  static void TearDownTestSuite() {
    original_.reset();
    key_.reset();
    keys_dir_.reset();
    fakes_.reset();
  }

  void SetUp() override {
    ASSERT_FALSE(original_->empty()) << "no test build at " << app_binary();
    fakes_->reset();
    install_dir_ = home_.path() / "opt/dictora";
    fs::create_directories(install_dir_);
    exe_ = install_dir_ / "dictora";
    // The mode is 0755, which an installed update must have as well. This is the folder's one
    // entry, so a later count of 1 shows that no temporary file stayed behind.
    release_kit::write_file(exe_, *original_,
                            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  }

  static std::string url(const std::string& path) { return fakes_->url_of("updates") + path; }
  // Two addresses separated by a space, in the order they are tried: the backend's manifest, then
  // the release repository's.
  std::string endpoints() const {
    return url("/updates/latest.json") + " " + url("/releases/latest/download/latest.json");
  }

  // The copied binary, started as a later login-item launch (tray only, no window); `wrapper`
  // runs it through another program first (its path and arguments).
  void launch(std::vector<std::string> wrapper = {}) {
    // The marker file has to exist before the process starts, otherwise the launch would count as
    // a first run.
    fs::create_directories(home_.data_dir());
    std::ofstream(home_.data_dir() / ".autostart_initialized") << "1";
    // The two variables point the updater at the fake host and make it accept the suite's
    // throw-away key.
    Launch how{.args = {"--autostart"},
               .env = {{"DICTORA_TEST_UPDATER_ENDPOINTS", endpoints()},
                       {"DICTORA_TEST_UPDATER_PUBKEY", key_->pubkey}},
               .binary = exe_};
    if (!wrapper.empty()) {
      how.binary = wrapper.front();
      // This replaces the plain argument list, so the program and its flag are added again behind
      // the wrapper's own arguments: {"w", "-x"} runs `w -x <exe> --autostart`.
      how.args.assign(wrapper.begin() + 1, wrapper.end());
      how.args.push_back(exe_.string());
      how.args.push_back("--autostart");
    }
    app_ = std::make_unique<AppProcess>(home_, std::move(how));
    // A failed ASSERT returns from this helper only, so callers wrap launch() in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(app_->wait_socket()) << app_->stderr_text();
    client_ = IpcClient::connect(home_.socket_path());
    ASSERT_TRUE(client_);
  }

  // A release of the marker program as `version`, signed by `key`, its archive to be served at
  // /dl/dictora.tar.gz.
  release_kit::Release make_release(const std::string& version, const KeyPair& key) {
    return release_kit::sign_release(key, dir_.path(), version,
                                     release_kit::marker_program(marker(), "new"),
                                     url("/dl/dictora.tar.gz"));
  }
  // Serves the manifest at the first endpoint and the archive (cut to `archive_bytes` of its
  // announced length when set).
  static void serve(const release_kit::Release& r, std::optional<std::size_t> archive_bytes = {}) {
    json_rule("/updates/latest.json", {{"body", r.manifest}});
    Json archive = {{"body_b64", release_kit::base64(r.archive)}};
    // The body is cut short while the announced length stays whole, so the client sees a transfer
    // that broke off.
    if (archive_bytes) archive["truncate_to"] = *archive_bytes;
    json_rule("/dl/dictora.tar.gz", archive);
  }
  release_kit::Release publish(const std::string& version, const KeyPair& key) {
    auto r = make_release(version, key);
    serve(r);
    return r;
  }
  // A framework operation as the main window's page calls it: the answer object.
  Json op(const std::string& name, Json args = Json::object()) {
    // The long limit leaves time for an install that downloads and unpacks a large archive.
    return client_->request({{"op", name}, {"args", std::move(args)}}, 120s);
  }
  // The update the page's check finds (its record), or null.
  Json check() {
    Json answer = op("plugin:updater|check");
    // A null "ok" means that there is no update. A failed check would give null below too, so it
    // is told apart here.
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    return answer.value("ok", Json());
  }
  static void json_rule(const std::string& path, nlohmann::json rule) {
    rule["listener"] = "updates";
    rule["path"] = path;
    fakes_->add_rule(rule);
  }
  fs::path marker() const { return dir_.path() / "marker"; }

  static inline std::unique_ptr<fakes::FakeServices> fakes_;
  static inline std::unique_ptr<support::TempDir> keys_dir_;
  static inline std::unique_ptr<KeyPair> key_;
  static inline std::unique_ptr<std::string> original_;
  // Members are destroyed in reverse order: the client and the process go before the folders they
  // use.
  TempHome home_;
  support::TempDir dir_;
  fs::path install_dir_, exe_;
  std::unique_ptr<AppProcess> app_;
  std::unique_ptr<IpcClient> client_;
};

TEST_F(UpdaterApp, Check_OffersOnlyANewerVersion_FromTheFirstUsableEndpoint) {
  ASSERT_NO_FATAL_FAILURE(launch());
  publish("0.3.0", *key_);
  Json record = check();
  ASSERT_TRUE(record.is_object()) << record.dump();
  EXPECT_EQ(record["version"], "0.3.0");
  EXPECT_EQ(record["currentVersion"], "0.2.4");
  EXPECT_TRUE(record["rid"].is_number_unsigned()) << record.dump();

  // The same version, the same with a leading v, and an older one: none of them is an update for
  // 0.2.4.
  for (const char* version : {"0.2.4", "v0.2.4", "0.2.3"}) {
    // Rules added earlier win, so without the reset the 0.3.0 manifest from above would go on
    // answering.
    fakes_->reset();
    auto r = make_release("0.3.0", *key_);
    // Changing the manifest after signing does no harm here, as the check does not look at the
    // signature.
    r.manifest["version"] = version;
    serve(r);
    EXPECT_TRUE(check().is_null()) << version;
  }

  // The backend's manifest failing or garbled: the release repository's is used.
  for (const Json& failure : {Json{{"status", 502}}, Json{{"body", "{\"version\":"}}}) {
    fakes_->reset();
    json_rule("/updates/latest.json", failure);
    json_rule(
        "/releases/latest/download/latest.json",
        {{"body",
          {{"version", "0.2.5"}, {"linux-x86_64", {{"url", url("/dl/x")}, {"signature", "s"}}}}}});
    // The record is offered although "s" is no signature and nothing is served at /dl/x: the check
    // reads the manifest alone, and the archive is fetched and verified at install.
    record = check();
    ASSERT_TRUE(record.is_object()) << failure.dump();
    EXPECT_EQ(record["version"], "0.2.5");
  }
}

TEST_F(UpdaterApp, InstallAndRestart_RunsTheNewBytes) {
  ASSERT_NO_FATAL_FAILURE(launch());
  publish("0.3.0", *key_);
  Json record = check();
  ASSERT_TRUE(record.is_object()) << record.dump();

  Json installed = op("plugin:updater|download_and_install", {{"rid", record["rid"]}});
  ASSERT_TRUE(installed.contains("ok")) << installed.dump() << app_->stderr_text();
  // The file is replaced while the old process still runs from it; the new bytes take effect with
  // the restart.
  EXPECT_EQ(read_file(exe_), release_kit::marker_program(marker(), "new"));
  struct stat st {};
  ASSERT_EQ(::stat(exe_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_TRUE(app_->running());

  // The page restarts through the framework's process service.
  Json sent = client_->request({{"op", "plugin:process|restart"}}, 5s);
  // No answer is expected, since the process that took the request is replaced before it replies.
  EXPECT_TRUE(sent.is_null()) << "the restart answered: " << sent.dump();
  EXPECT_EQ(app_->wait_exit(), 0) << app_->stderr_text();
  // The marker program writes its word and its arguments, so this shows that the new bytes ran and
  // that the restart passed on the arguments of the first launch.
  EXPECT_EQ(read_file(marker()), "new --autostart\n");
}

TEST_F(UpdaterApp, SignedOlderReleaseUnderANewerManifest_IsRefused_ThenANewerOneInstalls) {
  ASSERT_NO_FATAL_FAILURE(launch());
  // A genuine release of 0.1.0, signed with the right key, offered as 9.9.9.
  auto old = make_release("0.1.0", *key_);
  // The manifest is not covered by the signature, but the signed release carries its own version.
  // The check therefore offers 9.9.9, and the install finds 0.1.0 in what was signed.
  old.manifest["version"] = "9.9.9";
  serve(old);
  Json record = check();
  ASSERT_TRUE(record.is_object()) << record.dump();
  EXPECT_EQ(record["version"], "9.9.9");
  Json refused = op("plugin:updater|download_and_install", {{"rid", record["rid"]}});
  ASSERT_TRUE(refused.contains("err")) << refused.dump();
  const std::string error = refused["err"];
  EXPECT_NE(error.find("0.1.0"), std::string::npos) << error;
  EXPECT_NE(error.find("9.9.9"), std::string::npos) << error;
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both binaries on a failure.
  EXPECT_TRUE(read_file(exe_) == *original_) << "the program changed";
  EXPECT_EQ(std::distance(fs::directory_iterator(install_dir_), fs::directory_iterator()), 1);
  ASSERT_TRUE(app_->running());
  // The log line may reach the file after the answer, so it is waited for.
  EXPECT_TRUE(eventually([&] {
    for (const auto& line : log_lines(home_)) {
      if (line.find("update refused") != std::string::npos &&
          line.find("0.1.0") != std::string::npos)
        return true;
    }
    return false;
  })) << "no WARN line for the refusal";

  // A refusal must not block the updater: the same process checks again, gets a new record and
  // installs it.
  fakes_->reset();
  publish("0.3.0", *key_);
  record = check();
  ASSERT_TRUE(record.is_object()) << record.dump();
  Json installed = op("plugin:updater|download_and_install", {{"rid", record["rid"]}});
  ASSERT_TRUE(installed.contains("ok")) << installed.dump() << app_->stderr_text();
  EXPECT_EQ(read_file(exe_), release_kit::marker_program(marker(), "new"));
}

TEST_F(UpdaterApp, EveryRefusal_LeavesTheProgramAsItWas) {
  ASSERT_NO_FATAL_FAILURE(launch());
  support::TempDir other_dir;
  const KeyPair other = KeyPair::make(other_dir.path(), "other");
  const std::string http_archive = fakes_->backend_url() + "/dl/dictora.tar.gz";

  // Each case serves its own faulty release on freshly reset fakes. The manifest still announces
  // 0.3.0, so the check succeeds and the install is what has to fail, with a text containing
  // `error`.
  struct Case {
    const char* name;
    std::function<void()> prepare;  // after a release of 0.3.0 was published
    const char* error;
  };
  const Case cases[] = {
      {"bad signature",
       [&] {
         auto r = make_release("0.3.0", *key_);
         auto unrelated = release_kit::sign_release(*key_, dir_.path(), "0.3.1", "#!/bin/sh\n",
                                                    url("/dl/dictora.tar.gz"));
         // Both signatures come from the right key, so the key matches and only the comparison
         // with the archive's bytes can fail.
         r.manifest["linux-x86_64"]["signature"] = unrelated.signature;
         serve(r);
       },
       "does not match"},
      {"wrong key id", [&] { publish("0.3.0", other); }, "another key"},
      {"truncated download",
       [&] {
         auto r = make_release("0.3.0", *key_);
         // A third of the archive is sent: of 900 bytes, for example, 300.
         serve(r, r.archive.size() / 3);
       },
       "could not be downloaded"},
      {"http URL",
       [&] {
         auto r = make_release("0.3.0", *key_);
         // The address in the manifest itself is plain HTTP; the next case starts from an HTTPS
         // address and reaches plain HTTP through a redirect.
         r.manifest["linux-x86_64"]["url"] = http_archive;
         serve(r);
       },
       "non-https address"},
      {"redirect to http",
       [&] {
         auto r = make_release("0.3.0", *key_);
         // Added before serve(), whose own rule for the same path would otherwise answer with the
         // archive.
         json_rule("/dl/dictora.tar.gz",
                   {{"status", 302}, {"headers", {{"Location", http_archive}}}});
         serve(r);
       },
       "redirect to a non-https address"},
  };
  for (const auto& c : cases) {
    fakes_->reset();
    c.prepare();
    Json record = check();
    ASSERT_TRUE(record.is_object()) << c.name << ": " << record.dump();
    Json installed = op("plugin:updater|download_and_install", {{"rid", record["rid"]}});
    ASSERT_TRUE(installed.contains("err")) << c.name << ": " << installed.dump();
    EXPECT_NE(installed["err"].get<std::string>().find(c.error), std::string::npos)
        << c.name << ": " << installed.dump();
    EXPECT_TRUE(read_file(exe_) == *original_) << c.name << ": the program changed";
    EXPECT_TRUE(app_->running()) << c.name;
  }
  // The redirect was refused before its target was contacted, not after a download.
  EXPECT_TRUE(fakes_->requests("backend", "/dl/dictora.tar.gz").empty());
  EXPECT_EQ(fs::directory_iterator(install_dir_)->path().filename(), "dictora");
  EXPECT_EQ(std::distance(fs::directory_iterator(install_dir_), fs::directory_iterator()), 1);

  // Only the pages' own windows may call the updater.
  Json foreign = client_->request(
      {{"op", "plugin:updater|check"}, {"args", Json::object()}, {"window", "elsewhere"}});
  EXPECT_EQ(foreign.value("err", ""), "plugin:updater|check not allowed on window elsewhere");
}

// What an install adds to the application's peak resident memory, in MiB: the peak is set back to
// the idle size first, then read once the install answered.
class PeakGrowth {
 public:
  // Create it right before the install. Writing 5 to clear_refs makes Linux set the peak back to
  // the current size; the temporary stream closes at the end of the statement, so the reset is
  // done before the idle size is read.
  explicit PeakGrowth(pid_t pid) : pid_(pid) {
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
    idle_kib_ = status_kib("VmRSS");
  }
  // Both figures are in KiB: an idle size of 81920 and a peak of 122880 give 40 MiB.
  double mib() const { return static_cast<double>(status_kib("VmHWM") - idle_kib_) / 1024.0; }

 private:
  long status_kib(const std::string& key) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);) {
      // The colon keeps longer names with the same beginning from matching. std::stol skips the
      // blanks and stops at the unit, so `VmHWM:   122880 kB` gives 122880.
      if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    }
    return 0;
  }
  pid_t pid_;
  long idle_kib_ = 0;
};

// The sanitizers' allocator keeps freed memory in quarantine: peak sizes say nothing there.
constexpr bool kPlainAllocator =
#ifdef __SANITIZE_ADDRESS__
    false;
#else
    true;
#endif
// Well below the 96 MiB payload of the large release, so holding the whole archive or the whole
// program in memory would go over it.
constexpr double kInstallGrowthLimitMib = 64;

TEST_F(UpdaterApp, LargeRelease_StreamsThroughFilesBesideTheProgram) {
  ASSERT_NO_FATAL_FAILURE(launch());
  // A runnable program followed by 96 MiB that compress to nothing less: the download and the
  // executable are each larger than the memory an install may add.
  std::string program = release_kit::marker_program(marker(), "new") + "exit 0\n";
  std::string payload(96u << 20, '\0');
  // Random bytes keep gzip from shrinking the payload, and the fixed seed makes them the same on
  // every run.
  std::mt19937_64 random(7);
  // Fills eight bytes at a time; 96 MiB is 100663296 bytes, which divides into 12582912 words with
  // nothing left over.
  for (std::size_t i = 0; i + 8 <= payload.size(); i += 8) {
    const std::uint64_t word = random();
    std::memcpy(payload.data() + i, &word, sizeof word);
  }
  // The payload comes after `exit 0`, so the shell ends before it would read the random bytes as
  // commands.
  program += payload;
  payload.clear();
  payload.shrink_to_fit();
  auto r =
      release_kit::sign_release(*key_, dir_.path(), "0.3.0", program, url("/dl/dictora.tar.gz"));
  json_rule("/updates/latest.json", {{"body", r.manifest}});
  // Served from the file that signing left in the folder; as base64 in a rule, 96 MiB would grow
  // to 128 MiB.
  json_rule("/dl/dictora.tar.gz",
            {{"body_file", release_kit::archive_path(dir_.path(), "0.3.0").string()}});
  Json record = check();
  ASSERT_TRUE(record.is_object()) << record.dump();

  const PeakGrowth peak(app_->pid());
  Json installed = op("plugin:updater|download_and_install", {{"rid", record["rid"]}});
  ASSERT_TRUE(installed.contains("ok")) << installed.dump() << app_->stderr_text();
  if (kPlainAllocator) {
    EXPECT_LE(peak.mib(), kInstallGrowthLimitMib)
        << "an install of a " << r.archive.size() / (1u << 20) << " MiB archive";
  }
  EXPECT_TRUE(read_file(exe_) == program) << "the installed bytes differ";
  EXPECT_EQ(std::distance(fs::directory_iterator(install_dir_), fs::directory_iterator()), 1);
  // The program is run directly with an argument of its own, so the marker can only come from this
  // run and not from a restart.
  ASSERT_EQ(release_kit::run({exe_.string(), "--after-update"}), 0);
  EXPECT_EQ(read_file(marker()), "new --after-update\n");
}

TEST_F(UpdaterApp, SignedArchiveWithAnOversizedEntry_IsRefusedWithinBoundedMemory) {
  ASSERT_NO_FATAL_FAILURE(launch());
  // 600 MiB of zeros compress to some 600 KiB: the download is small, what it unpacks to is not.
  const fs::path archive = dir_.path() / "dictora-0.3.0-linux-x86_64.tar.gz";
  // 600 MiB is 629145600 bytes, above the limit of 536870912 (512 MiB) named in the expected
  // error.
  release_kit::tar_gz_of_zeros(dir_.path(), "dictora", 600u << 20, archive);
  // The signature and the version in its comment are genuine, so the refusal has to come from the
  // size of the unpacked entry.
  json_rule(
      "/updates/latest.json",
      {{"body",
        {{"version", "0.3.0"},
         {"linux-x86_64",
          {{"url", url("/dl/dictora.tar.gz")},
           {"signature", key_->sign(archive, false, release_kit::release_comment("0.3.0"))}}}}}});
  json_rule("/dl/dictora.tar.gz", {{"body_file", archive.string()}});
  Json record = check();
  ASSERT_TRUE(record.is_object()) << record.dump();

  const PeakGrowth peak(app_->pid());
  Json refused = op("plugin:updater|download_and_install", {{"rid", record["rid"]}});
  ASSERT_TRUE(refused.contains("err")) << refused.dump();
  EXPECT_NE(refused["err"].get<std::string>().find("larger than 536870912 bytes"),
            std::string::npos)
      << refused.dump();
  if (kPlainAllocator) {
    // Unpacking the entry in memory up to the size limit would go far past this figure, so the
    // refusal must not depend on holding the data.
    EXPECT_LE(peak.mib(), kInstallGrowthLimitMib);
  }
  EXPECT_TRUE(read_file(exe_) == *original_) << "the program changed";
  EXPECT_EQ(std::distance(fs::directory_iterator(install_dir_), fs::directory_iterator()), 1)
      << "a temporary file was left beside the program";
  EXPECT_TRUE(app_->running());
}

TEST_F(UpdaterApp, UnwritableFolder_FailsWithAClearError) {
  // A system-wide install: run without root's power to write anywhere, from a read-only folder.
  fs::permissions(install_dir_, fs::perms::owner_read | fs::perms::owner_exec |
                                    fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
  // Root may write to a read-only folder through these capabilities, and taking them out of the
  // bounding set keeps the started program from getting them. The final `--` ends setpriv's
  // options, so the path that launch() appends is taken as the program to run.
  ASSERT_NO_FATAL_FAILURE(
      launch({"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search,-fowner", "--"}));
  publish("0.3.0", *key_);
  Json record = check();
  ASSERT_TRUE(record.is_object()) << record.dump();
  Json installed = op("plugin:updater|download_and_install", {{"rid", record["rid"]}});
  // Made writable again before the assertions: a failed ASSERT leaves the test at once, and the
  // temporary HOME could not be emptied with this folder read-only.
  fs::permissions(install_dir_, fs::perms::owner_all);
  ASSERT_TRUE(installed.contains("err")) << installed.dump();
  const std::string error = installed["err"];
  // The text must name the program's full path and the reason, so that a user can tell which
  // folder is meant.
  EXPECT_NE(error.find("the installed program " + exe_.string() +
                       " cannot be replaced: its folder is not writable by this user"),
            std::string::npos)
      << error;
  EXPECT_TRUE(read_file(exe_) == *original_);
}

}  // namespace

// The stores through the real binary: what a crash, an older version or a hostile file leaves in
// the data folder, and requests that a JSON value cannot hold (repeated keys, deep nesting).
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/app_harness.h"
#include "support/temp_home.h"

namespace {

using namespace testsupport;
namespace fs = std::filesystem;

// Object members without the enclosing braces, so that a test can append them after a key of its
// own. The push-to-talk key "P" is a marker: reading back anything else shows that the values of
// this file were not taken over.
constexpr const char* kRequiredSettings =
    R"("hotkey_push_to_talk":"P","hotkey_toggle":"T","vocabulary":"V","beep_on_start":false,)"
    R"("beep_on_stop":false,"type_into_focused_app":false,"save_to_history":false)";

// A pid above the largest one Linux hands out: its writer is certainly gone.
constexpr const char* kDeadPid = "4194305";

// Depth 3 gives "[[[]]]". The brackets balance, so the text is valid JSON and its depth alone can
// be the reason for a refusal.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Creates missing parent folders and replaces what the file held. The stream is a temporary,
// closed at the end of its statement, so the bytes are written out before a caller starts the
// application.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Drops the file type and keeps the permission, set-id and sticky bits. A path that cannot be
// examined gives 0 from the zeroed struct, which fails a comparison with 0700.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

fs::path signed_out_dir(const TempHome& home) {
  return home.data_dir() / "accounts" / "signed-out";
}

// Starts the binary in `home` and connects to its test socket.
std::unique_ptr<IpcClient> start(AppProcess& app, const TempHome& home) {
  if (!app.wait_socket()) {
    // ASSERT macros need a void function, so the failure is recorded here and null returned; each
    // caller asserts on the pointer before using it.
    ADD_FAILURE() << "no test socket; stderr:\n" << app.stderr_text();
    return nullptr;
  }
  return IpcClient::connect(home.socket_path());
}

// --- files nested too deep -----------------------------------------------------------------------

struct NestedFile {
  // Becomes the suffix of the test's name, where GoogleTest accepts only letters, digits and
  // underscores.
  const char* name;
  const char* file;  // below the data folder
  const char* rest;  // the valid members after the nested one
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NestedFile; without it a failure would show the struct's raw bytes.
void PrintTo(const NestedFile& f, std::ostream* os) {
  *os << f.file;
}

class NestedStoreFile : public testing::TestWithParam<NestedFile> {};

TEST_P(NestedStoreFile, UnknownKeyNested100000Deep_IsKeptAsideAndTheAppStarts) {
  TempHome home;
  const fs::path file = home.data_dir() / GetParam().file;
  // The nested key comes first, so a reader going from front to back meets the 100000 levels
  // before any member it knows.
  write_file(file, R"({"zz":)" + nested_arrays(100000) + "," + GetParam().rest + "}");
  AppProcess app(home, {});
  auto c = start(app, home);
  ASSERT_TRUE(c);
  EXPECT_EQ(
      stores_test::files_starting(file.parent_path(), file.filename().string() + ".bad-").size(),
      1u);
  EXPECT_EQ(c->ok("cmd_history_list"), Json::array());
  // Both cases expect the same value: the settings case must not yield the file's "P", and the
  // history case writes no settings file at all.
  EXPECT_EQ(c->ok("cmd_get_settings")["hotkey_push_to_talk"], "Ctrl+Win");
  EXPECT_TRUE(app.running());
}

INSTANTIATE_TEST_SUITE_P(Stores, NestedStoreFile,
                         testing::Values(NestedFile{"settings", "settings.json", kRequiredSettings},
                                         NestedFile{"history", "accounts/signed-out/history.json",
                                                    R"("next_id":4,"entries":[])"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TestSocket, RequestNestedDeeperThanTheLimit_IsRefusedAndTheAppGoesOn) {
  TempHome home;
  AppProcess app(home, {});
  auto c = start(app, home);
  ASSERT_TRUE(c);
  for (const std::size_t depth : {200u, 75000u}) {
    const Json answer = c->raw_request(R"({"id":7,"cmd":"cmd_history_search","args":{"query":)" +
                                       nested_arrays(depth) + "}}");
    // The request carried id 7, yet the answer's id is null: it is refused as a whole, before its
    // id is used.
    EXPECT_EQ(answer, Json::parse(R"({"id":null,"err":"request is not a JSON object"})"))
        << "depth " << depth;
  }
  EXPECT_EQ(c->ok("cmd_history_search", {{"query", ""}}), Json::array());
  EXPECT_TRUE(app.running());
}

// --- what a killed write leaves behind
// -------------------------------------------------------------

TEST(DataFolder, StaleTemporaryFilesOfOurWrites_AreRemovedAtStart) {
  TempHome home;
  const std::string dead = kDeadPid;
  const std::vector<fs::path> stale{
      home.data_dir() / (".settings.json.tmp-" + dead + "-0-8123"),
      home.data_dir() / (".session.json.tmp-" + dead + "-1-77"),
      signed_out_dir(home) / (".history.json.tmp-" + dead + "-3-9"),
  };
  // Near misses that must survive: one without the leading dot and store name, one with "mine"
  // where the process id belongs, and a real store file.
  const std::vector<fs::path> foreign{
      home.data_dir() / "notes.tmp-1",
      home.data_dir() / ".settings.json.tmp-mine",
      signed_out_dir(home) / "history.json",
  };
  for (const auto& f : stale) write_file(f, R"({"refresh_token":"r","email":"a@b.c"})");
  for (const auto& f : foreign) write_file(f, R"({"next_id":1,"entries":[]})");
  AppProcess app(home, {});
  auto c = start(app, home);
  ASSERT_TRUE(c);
  for (const auto& f : stale) EXPECT_FALSE(fs::exists(f)) << f;
  for (const auto& f : foreign) EXPECT_TRUE(fs::exists(f)) << f;
}

TEST(DataFolder, SignOut_RemovesTheSessionsTemporaryFiles) {
  TempHome home;
  AppProcess app(home, {});
  auto c = start(app, home);
  ASSERT_TRUE(c);
  // One name carries a dead process id, the other that of the running application. Both are
  // written after the start, so the clean-up at start cannot be what removes them.
  const std::vector<fs::path> left{
      home.data_dir() / (".session.json.tmp-" + std::string(kDeadPid) + "-0-1"),
      home.data_dir() / (".session.json.tmp-" + std::to_string(app.pid()) + "-4-2"),
  };
  for (const auto& f : left) write_file(f, R"({"refresh_token":"r","email":"a@b.c"})");
  EXPECT_TRUE(c->ok("cmd_logout").is_null());
  for (const auto& f : left) EXPECT_FALSE(fs::exists(f)) << f;
}

// --- who may read the data folder
// ------------------------------------------------------------------

class DataFolderModes : public testing::TestWithParam<bool> {};

TEST_P(DataFolderModes, DataFolderAndFoldersBelow_AreOwnerOnly) {
  // True: the folders exist with mode 0755 before the start. False: the application has to create
  // them.
  const bool existed_open = GetParam();
  TempHome home;
  // The application inherits this mask. Under a stricter one such as 077, new folders would come
  // out as 0700 whatever mode was asked for. The old mask is put back before the first assertion
  // that can leave the test, so later tests keep theirs.
  const mode_t old_mask = ::umask(022);
  const std::vector<fs::path> folders{home.data_dir(), home.data_dir() / "accounts",
                                      signed_out_dir(home)};
  if (existed_open) {
    for (const auto& f : folders) {
      fs::create_directories(f);
      ::chmod(f.c_str(), 0755);
    }
    write_file(signed_out_dir(home) / "history.json", R"({"next_id":1,"entries":[]})");
  }
  AppProcess app(home, {});
  auto c = start(app, home);
  ::umask(old_mask);
  ASSERT_TRUE(c);
  // A save writes the signed-out history, creating its folders when they are new.
  EXPECT_TRUE(c->ok("cmd_set_onboarding_done", {{"done", true}}).is_null());
  EXPECT_EQ(mode_of(home.data_dir()), 0700u);
  if (existed_open) {
    for (const auto& f : folders) EXPECT_EQ(mode_of(f), 0700u) << f;
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, DataFolderModes, testing::Bool(),
                         [](const auto& info) { return info.param ? "existing_open" : "new"; });

}  // namespace

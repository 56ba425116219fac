/*
 * Checks the file helpers against a real file system, with local socket pairs for the sending
 * part. Each test that touches files works in a TempDir of its own, provokes a success or a system
 * error, then looks at content, mode bits and the number of directory entries, which gives away a
 * leftover temporary file. Failures are compared by errno value or by the exact system text. The
 * umask and the file-size limit belong to the whole process, so tests that change them put the old
 * value back after the calls under test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/fileio.h"
#include "core/keep_aside.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using support::TempDir;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // The mask drops the file-type bits and keeps the permission, setuid, setgid and sticky bits: a
  // regular file's 0100644 becomes 0644.
  return st.st_mode & 07777;
}

// Counts what lies directly in the folder, without descending. Names that start with a dot count
// too, so hidden temporary files are seen.
std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

TEST(WriteAtomic, WritesContent_AndReplacesOldFile) {
  TempDir d;
  const auto f = d.path() / "settings.json";
  ASSERT_TRUE(fileio::write_atomic(f, "first"));
  // The explicit length keeps the zero byte: 6 + 1 + 5 = 12. Built from the bare literal, the
  // string would end after "second" and the test would not cover binary content.
  ASSERT_TRUE(fileio::write_atomic(f, std::string("second\0bytes", 12)));
  auto read = fileio::read_file(f);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, std::string("second\0bytes", 12));
  EXPECT_EQ(entries(d.path()), 1u);  // no temporary file left behind
}

TEST(WriteAtomic, SetsModeAtCreation_RegardlessOfUmask) {
  TempDir d;
  // With this umask a plain open with 0644 would yield 0600, so the 0644 expected below shows that
  // the umask has no say. The second write runs under umask 0, where nothing but the requested
  // mode can make the file owner-only.
  const mode_t old = ::umask(0077);
  ASSERT_TRUE(fileio::write_atomic(d.path() / "public", "x", 0644));
  ::umask(0);
  ASSERT_TRUE(fileio::write_atomic(d.path() / "secret", "x", 0600));
  ::umask(old);
  EXPECT_EQ(mode_of(d.path() / "public"), 0644u);
  EXPECT_EQ(mode_of(d.path() / "secret"), 0600u);
  // Replacing a 0644 file with an owner-only one narrows it.
  ASSERT_TRUE(fileio::write_atomic(d.path() / "public", "y", 0600));
  EXPECT_EQ(mode_of(d.path() / "public"), 0600u);
}

TEST(WriteAtomic, KeepsOldFile_WhenWriteFailsMidway) {
  TempDir d;
  const auto f = d.path() / "history.json";
  ASSERT_TRUE(fileio::write_atomic(f, "old"));
  // A file-size limit makes the write of the new content fail part-way (also as root).
  std::signal(SIGXFSZ, SIG_IGN);
  // By default SIGXFSZ ends the process; with the signal ignored, the write that crosses the limit
  // returns EFBIG instead.
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // Only the soft limit drops, so it can go back up to the saved value without privileges. The
  // 4096 bytes cannot fit into 16, while the old content "old" is already on disk.
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = fileio::write_atomic(f, std::string(4096, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, EFBIG);
  EXPECT_EQ(r.error().message, "File too large (os error 27)");
  EXPECT_EQ(*fileio::read_file(f), "old");
  // The single entry is history.json: the partly written temporary file is removed on failure as
  // well.
  EXPECT_EQ(entries(d.path()), 1u);
}

TEST(WriteAtomic, FailsWithoutTouchingAnything_WhenFolderMissingOrTargetIsDirectory) {
  TempDir d;
  // The parent folder "no" does not exist, and write_atomic reports that instead of creating it.
  auto missing = fileio::write_atomic(d.path() / "no" / "file", "x");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found());
  fs::create_directory(d.path() / "dir");
  std::ofstream(d.path() / "dir" / "inside") << "kept";
  auto over_dir = fileio::write_atomic(d.path() / "dir", "x");
  ASSERT_FALSE(over_dir);
  EXPECT_TRUE(fs::is_directory(d.path() / "dir"));
  EXPECT_EQ(*fileio::read_file(d.path() / "dir" / "inside"), "kept");
  // Only "dir" remains, so neither failed write left a temporary file or a new folder.
  EXPECT_EQ(entries(d.path()), 1u);
}

TEST(WriteAtomic, FixedTemporaryName_AndModeNarrowedByTheUmask) {
  TempDir d;
  const auto f = d.path() / "m1.json";
  // With exact_mode off the umask applies as in an ordinary open: 0666 under umask 0027 loses
  // group write and all access for others, which gives 0640.
  const fileio::Replacement how{
      .mode = 0666, .exact_mode = false, .temp_path = d.path() / "m1.tmp"};
  const mode_t old = ::umask(0027);
  ASSERT_TRUE(fileio::write_atomic(f, "one", how));
  ::umask(old);
  EXPECT_EQ(mode_of(f), 0640u);
  EXPECT_EQ(*fileio::read_file(f), "one");
  EXPECT_EQ(entries(d.path()), 1u);
  // A temporary name that cannot be opened fails the write and leaves the file as it was.
  fs::create_directories(d.path() / "m1.tmp");
  auto r = fileio::write_atomic(f, "two", how);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Is a directory (os error 21)");
  EXPECT_EQ(*fileio::read_file(f), "one");
}

// Whatever stands at a fixed temporary name is removed, never written through: a link to a file
// elsewhere, a hard link to it, a dangling link.
TEST(WriteAtomic, FixedTemporaryName_ReplacesWhatStandsThereWithoutFollowingIt) {
  TempDir d;
  // It lies inside the same TempDir because a hard link cannot cross file systems.
  const auto outside = d.path() / "outside";
  fs::create_directories(outside);
  const auto precious = outside / "precious";
  const struct {
    const char* name;
    std::function<void(const fs::path&)> plant;
  } cases[] = {
      {"symbolic link", [&](const fs::path& at) { fs::create_symlink(precious, at); }},
      {"hard link", [&](const fs::path& at) { fs::create_hard_link(precious, at); }},
      {"dangling link", [&](const fs::path& at) { fs::create_symlink(outside / "new", at); }},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty folder, so the entry count below speaks for that case alone.
    // The file "precious" is written before planting because a hard link needs an existing target.
    fs::remove_all(d.path() / "in");
    fs::create_directories(d.path() / "in");
    std::ofstream(precious, std::ios::trunc) << "keep";
    const auto tmp = d.path() / "in" / "m1.json.tmp";
    c.plant(tmp);
    const fileio::Replacement how{.mode = 0600, .exact_mode = true, .temp_path = tmp};
    auto r = fileio::write_atomic(d.path() / "in" / "m1.json", "new", how);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    EXPECT_EQ(*fileio::read_file(d.path() / "in" / "m1.json"), "new") << c.name;
    // One entry means that m1.json is there and the planted link is gone.
    EXPECT_EQ(entries(d.path() / "in"), 1u) << c.name;
    // Writing through the symbolic or the hard link would have turned "keep" into "new".
    EXPECT_EQ(*fileio::read_file(precious), "keep") << c.name;
    // Opening the dangling link for creation would have made its target appear here.
    EXPECT_FALSE(fs::exists(outside / "new")) << c.name;
  }
}

TEST(ReadRegularFile, RefusesLinksAndWhatIsNoFile) {
  TempDir d;
  std::ofstream(d.path() / "plain") << "text";
  fs::create_symlink(d.path() / "plain", d.path() / "link");
  fs::create_directories(d.path() / "folder");
  // Nobody opens the other end of this fifo, so a plain blocking open for reading would hang the
  // test instead of failing it.
  ASSERT_EQ(::mkfifo((d.path() / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(*fileio::read_regular_file(d.path() / "plain"), "text");
  for (const char* name : {"link", "folder", "fifo"}) {
    auto r = fileio::read_regular_file(d.path() / name);
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(fileio::is_not_regular(r.error())) << name << ": " << r.error().message;
  }
  auto missing = fileio::read_regular_file(d.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found());
  // A missing file and a path of the wrong kind are separate errors, so a caller can tell them
  // apart.
  EXPECT_FALSE(fileio::is_not_regular(missing.error()));
}

TEST(OpenAppend, CreatesAndAppends_RefusesALink) {
  TempDir d;
  const auto log = d.path() / "log.md";
  // The file is opened anew for each line, so "two" lands after "one" because of append mode and
  // not because of a shared file offset.
  for (const char* line : {"one\n", "two\n"}) {
    auto fd = fileio::open_append(log, 0600);
    ASSERT_TRUE(fd) << fd.error().message;
    ASSERT_TRUE(fileio::write_all(fd->get(), line));
  }
  EXPECT_EQ(*fileio::read_file(log), "one\ntwo\n");
  const auto linked = d.path() / "linked.md";
  fs::create_symlink(log, linked);
  auto refused = fileio::open_append(linked, 0600);
  ASSERT_FALSE(refused);
  // ELOOP is what open reports for a symbolic link under O_NOFOLLOW. The link leads to a good
  // regular file, so it is the link itself that is refused.
  EXPECT_EQ(refused.error().code, ELOOP);
  EXPECT_EQ(*fileio::read_file(log), "one\ntwo\n");
}

// A connected pair of local stream sockets, closed when dropped.
struct SocketPair {
  SocketPair() {
    int fds[2];
    // A fatal ASSERT returns from its function and cannot be used in a constructor, hence EXPECT.
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ours = fileio::Fd(fds[0]);
    theirs = fileio::Fd(fds[1]);
  }
  fileio::Fd ours{-1}, theirs{-1};
};

// Collects only what has already arrived, so call it after the send has returned. MSG_DONTWAIT
// ends the loop on an empty queue, where a blocking recv would wait forever while the peer stays
// open.
std::string receive_all(int fd) {
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) out.append(buf, n);
  return out;
}

TEST(WriteAll, WritesEverything_AndNamesTheError) {
  TempDir d;
  const std::string big(300'000, 'x');
  {
    fileio::Fd fd(::open((d.path() / "f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(fileio::write_all(fd.get(), big));
  }
  EXPECT_EQ(*fileio::read_file(d.path() / "f"), big);
  // The descriptor is open but not writable, which gives EBADF without relying on a closed number
  // that another open could reuse.
  fileio::Fd readonly(::open((d.path() / "f").c_str(), O_RDONLY | O_CLOEXEC));
  auto r = fileio::write_all(readonly.get(), "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Bad file descriptor (os error 9)");
}

TEST(SendAll, DeliversEverything_FailsWithoutSignalOrWaitsUntilTheDeadline) {
  {
    SocketPair s;
    ASSERT_TRUE(fileio::send_all(s.ours.get(), "hello"));
    EXPECT_EQ(receive_all(s.theirs.get()), "hello");
  }
  {
    SocketPair s;
    s.theirs = fileio::Fd(-1);  // the peer has gone: an error, not SIGPIPE
    auto r = fileio::send_all(s.ours.get(), "hello");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, EPIPE);
  }
  {
    // Nobody reads a non-blocking socket: without a deadline that fails at once, with one it
    // fails once the deadline has passed.
    SocketPair s;
    ASSERT_EQ(::fcntl(s.ours.get(), F_SETFL, O_NONBLOCK), 0);
    // 8 << 20 is 8388608 bytes, meant to exceed what the socket buffers hold, so sending stops
    // part-way with nobody reading.
    const std::string big(8 << 20, 'x');
    auto at_once = fileio::send_all(s.ours.get(), big);
    ASSERT_FALSE(at_once);
    EXPECT_EQ(at_once.error().code, EAGAIN);
    // The first call left the buffers full and nothing drains them, so this one can only wait out
    // its 50 ms and report ETIMEDOUT instead of EAGAIN.
    auto later = fileio::send_all(s.ours.get(), big,
                                  std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().code, ETIMEDOUT);
  }
}

TEST(ReadFile, ReportsSystemErrorText) {
  TempDir d;
  auto r = fileio::read_file(d.path() / "absent");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().not_found());
  EXPECT_EQ(r.error().message, "No such file or directory (os error 2)");
  auto dir = fileio::read_file(d.path());
  ASSERT_FALSE(dir);
  // A path that exists but is a folder must not pass for a missing file.
  EXPECT_FALSE(dir.error().not_found());
  EXPECT_EQ(dir.error().message, "Is a directory (os error 21)");
}

TEST(MoveAside, RenamesWithSuffix_AndNeverOverwrites) {
  TempDir d;
  const auto f = d.path() / "settings.json";
  ASSERT_TRUE(fileio::write_atomic(f, "broken"));
  EXPECT_EQ(fileio::bad_suffix(1765834787123), ".bad-1765834787123");
  auto moved = fileio::move_aside(f, fileio::bad_suffix(1765834787123));
  ASSERT_TRUE(moved) << moved.error().message;
  // The suffix follows the whole file name, extension included.
  EXPECT_EQ(*moved, d.path() / "settings.json.bad-1765834787123");
  EXPECT_FALSE(fs::exists(f));
  EXPECT_EQ(*fileio::read_file(*moved), "broken");

  // The same suffix now leads to a name already taken. A plain rename would replace the first
  // copy; move_aside fails with EEXIST and both files keep their content.
  ASSERT_TRUE(fileio::write_atomic(f, "broken again"));
  auto clash = fileio::move_aside(f, ".bad-1765834787123");
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().code, EEXIST);
  EXPECT_EQ(*fileio::read_file(f), "broken again");
  EXPECT_EQ(*fileio::read_file(*moved), "broken");

  EXPECT_TRUE(fileio::move_aside(d.path() / "absent", ".bad-1").error().not_found());
}

// Files damaged again at once (within one millisecond, often) each keep their own copy.
TEST(KeepAside, EveryDamagedCopyIsKept_AndAFailedMoveIsReturned) {
  TempDir d;
  const auto f = d.path() / "history.json";
  std::vector<std::string> kept;
  for (int i = 0; i < 5; ++i) {
    // The round number in the text ties each copy read back to the write of the same round.
    ASSERT_TRUE(fileio::write_atomic(f, "broken " + std::to_string(i)));
    auto moved = fileio::keep_aside(f, "not JSON", "test");
    ASSERT_TRUE(moved) << moved.error().message;
    EXPECT_FALSE(fs::exists(f));
    EXPECT_EQ(moved->parent_path(), d.path());
    // With start position 0, rfind can match only at the beginning, so a result of 0 means the
    // name has this prefix. The rest of the name is left open because it varies.
    EXPECT_EQ(moved->filename().string().rfind("history.json.bad-", 0), 0u) << *moved;
    kept.push_back(*fileio::read_file(*moved));
  }
  EXPECT_EQ(kept,
            (std::vector<std::string>{"broken 0", "broken 1", "broken 2", "broken 3", "broken 4"}));

  auto absent = fileio::keep_aside(d.path() / "absent.json", "not JSON", "test");
  ASSERT_FALSE(absent);
  EXPECT_TRUE(absent.error().not_found());
}

struct TempNameCase {
  const char* name;
  std::optional<long> pid;
};

TEST(TempWriterPid, KnowsTheNamesOfWriteAtomic_AndNothingElse) {
  // An accepted name is a dot, a file name, ".tmp-" and exactly three numbers, the first being the
  // pid. The last ".tmp-" counts, so ".a.tmp-b.json.tmp-1-2-3" gives 1. Two numbers, a trailing
  // letter, no leading dot or no file name before ".tmp-" give nullopt.
  const TempNameCase cases[] = {
      {".settings.json.tmp-4321-0-987", 4321},
      {".session-work.json.tmp-7-12-3", 7},
      {".a.tmp-b.json.tmp-1-2-3", 1},
      {".settings.json.tmp-4321-0", std::nullopt},
      {".settings.json.tmp-4321-0-9x", std::nullopt},
      {".settings.json.tmp-mine", std::nullopt},
      {"settings.json.tmp-1-2-3", std::nullopt},
      {".tmp-1-2-3", std::nullopt},
      {"notes.tmp-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fileio::temp_writer_pid(c.name), c.pid) << c.name;

  TempDir d;
  const auto f = d.path() / "history.json";
  ASSERT_TRUE(fileio::write_atomic(f, "{}"));
  // Both leftovers belong to history.json and both must go, whatever pid they carry.
  for (const char* left : {".history.json.tmp-1-2-3", ".history.json.tmp-99-0-1"}) {
    std::ofstream(d.path() / left) << "cut short";
  }
  std::ofstream(d.path() / ".settings.json.tmp-1-2-3") << "another file's";
  ASSERT_TRUE(fileio::remove_temp_files_of(f));
  // What stays is history.json itself and the leftover of settings.json, which has the same form
  // but another file's name.
  EXPECT_EQ(entries(d.path()), 2u);
  EXPECT_TRUE(fs::exists(d.path() / ".settings.json.tmp-1-2-3"));
}

TEST(CreatePrivateDirs, NewFoldersAreOwnerOnly_ExistingOnesKeepTheirMode) {
  TempDir d;
  fs::create_directories(d.path() / "open");
  ::chmod((d.path() / "open").c_str(), 0755);
  // With umask 0 nothing else narrows new folders, so the 0700 below must come from
  // create_private_dirs.
  const mode_t old_mask = ::umask(0);
  auto made = fileio::create_private_dirs(d.path() / "open" / "a" / "b");
  ::umask(old_mask);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(mode_of(d.path() / "open"), 0755u);
  // Both missing levels have to be owner-only, not just the last one.
  EXPECT_EQ(mode_of(d.path() / "open" / "a"), 0700u);
  EXPECT_EQ(mode_of(d.path() / "open" / "a" / "b"), 0700u);
  std::ofstream(d.path() / "file") << "x";
  // A regular file where a folder is wanted is an error, unlike a folder that already exists.
  EXPECT_EQ(fileio::create_private_dirs(d.path() / "file").error().code, ENOTDIR);
}

}  // namespace

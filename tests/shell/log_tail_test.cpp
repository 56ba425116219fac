// The log tail on real files in a scratch folder (line splitting, the newest file, read errors),
// and the version rules of the update check.
#include <cstdint>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "fakes/fake_services.h"
#include "shell/commands.h"

namespace {

namespace fs = std::filesystem;

// Binary mode puts carriage returns and invalid UTF-8 on disk exactly as given. The stream closes
// on return, so a modification time set afterwards is not overwritten by a late flush.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// `name` becomes part of the test's name, so it must be unique in the table and hold only
// characters GoogleTest accepts there.
struct TailCase {
  std::string name;
  std::string content;
  std::uint64_t lines;
  std::string expected;
};

class Tail : public ::testing::TestWithParam<TailCase> {};

TEST_P(Tail, LastLinesJoinedByLineFeeds) {
  fakes::TempDir dir;
  const auto& c = GetParam();
  write_file(dir.path() / "dictora.log.2026-12-15", c.content);
  EXPECT_EQ(shell::read_log_tail(dir.path(), c.lines), c.expected);
}

// About 2 MB: 50000 lines of up to 41 bytes. It must stay above kTailCases, whose initializer
// copies it; globals in one source file are initialized in order of definition.
const std::string kBig = [] {
  std::string s;
  for (int i = 0; i < 50000; ++i)
    s += "line " + std::to_string(i) + " of a file larger than a block\n";
  return s;
}();

// A final line feed ends the last line and does not start another: "\n\nx\n\n" is the four lines
// "", "", "x", "", which join to "\n\nx\n". A carriage return is dropped only directly before a
// line feed. The Utf8 literal is split because the "e" would otherwise be read as one more hex
// digit of \x9f.
const TailCase kTailCases[] = {
    {"ThreeLinesAll", "a\nb\nc\n", 300, "a\nb\nc"},
    {"ThreeLinesLastTwo", "a\nb\nc\n", 2, "b\nc"},
    {"NoFinalLineFeed", "a\nb\nc", 2, "b\nc"},
    {"CarriageReturnsBeforeLineFeeds", "a\r\nb\r\nc\r\n", 300, "a\nb\nc"},
    {"LoneCarriageReturnKept", "a\rb\nc\r", 300, "a\rb\nc\r"},
    {"EmptyLinesKept", "\n\nx\n\n", 300, "\n\nx\n"},
    {"OnlyALineFeed", "\n", 300, ""},
    {"EmptyFile", "", 300, ""},
    {"Zero", "a\nb\n", 0, ""},
    {"HugeCount", "a\nb\n", std::numeric_limits<std::uint64_t>::max(), "a\nb"},
    {"Utf8",
     "gr\xc3\xbc\xc3\x9f"
     "e\n\xe2\x80\x94 dash\n",
     1, "\xe2\x80\x94 dash"},
    {"LargerThanABlock", kBig, 2,
     "line 49998 of a file larger than a block\nline 49999 of a file larger than a block"},
    {"WholeLargeFile", kBig, 50000, kBig.substr(0, kBig.size() - 1)},
};

INSTANTIATE_TEST_SUITE_P(Table, Tail, ::testing::ValuesIn(kTailCases),
                         [](const auto& info) { return info.param.name; });

TEST(LogFiles, NewestByModificationTime_LegacyNamesToo) {
  fakes::TempDir dir;
  const auto now = fs::file_time_type::clock::now();
  write_file(dir.path() / "dictora.log.2026-12-14", "older name\n");
  write_file(dir.path() / "dictora.log.2026-12-15", "newer name\n");
  // The times contradict the dates in the names, so choosing by name would return "newer name".
  fs::last_write_time(dir.path() / "dictora.log.2026-12-14", now);
  fs::last_write_time(dir.path() / "dictora.log.2026-12-15", now - std::chrono::hours(1));
  EXPECT_EQ(shell::read_log_tail(dir.path(), 300), "older name");

  write_file(dir.path() / "quorbin.log.2025-01-01", "legacy\n");
  fs::last_write_time(dir.path() / "quorbin.log.2025-01-01", now + std::chrono::hours(1));
  EXPECT_EQ(shell::read_log_tail(dir.path(), 300), "legacy");

  write_file(dir.path() / "dictora.log", "plain name\n");
  fs::last_write_time(dir.path() / "dictora.log", now + std::chrono::hours(2));
  EXPECT_EQ(shell::read_log_tail(dir.path(), 300), "plain name");

  // The newest file of all, yet skipped because its name does not match, so the previous answer
  // stands.
  write_file(dir.path() / "other.log", "not ours\n");
  fs::last_write_time(dir.path() / "other.log", now + std::chrono::hours(3));
  EXPECT_EQ(shell::read_log_tail(dir.path(), 300), "plain name");
}

TEST(LogFiles, NoneOrUnreadable) {
  fakes::TempDir dir;
  // A folder without logs is a success with a placeholder text; a missing folder, below, is an
  // error.
  EXPECT_EQ(shell::read_log_tail(dir.path(), 300), "(no log file yet)");
  write_file(dir.path() / "readme.txt", "x\n");
  EXPECT_EQ(shell::read_log_tail(dir.path(), 300), "(no log file yet)");

  EXPECT_EQ(shell::read_log_tail(dir.path() / "missing", 300),
            tl::unexpected(std::string("No such file or directory (os error 2)")));
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));

  // The byte 0xff never occurs in UTF-8. One bad line fails the whole read, although "ok" before
  // it is valid.
  write_file(dir.path() / "dictora.log.2026-12-15", "ok\n\xff\xfe broken\n");
  EXPECT_EQ(shell::read_log_tail(dir.path(), 300),
            tl::unexpected(std::string("stream did not contain valid UTF-8")));

  // A folder with a matching name, dated an hour ahead so that it is chosen over the broken file
  // above.
  fs::create_directory(dir.path() / "dictora.log.d");
  fs::last_write_time(dir.path() / "dictora.log.d",
                      fs::file_time_type::clock::now() + std::chrono::hours(1));
  EXPECT_EQ(shell::read_log_tail(dir.path(), 300),
            tl::unexpected(std::string("Is a directory (os error 21)")));
}

// ---- versions ----

struct VersionCase {
  std::string body;
  std::string expected;  // the version, or the error text
  // Tells the two meanings of `expected` apart: an empty string is a valid version here, as the
  // body with only "v" shows.
  bool ok;
};

class Versions : public ::testing::TestWithParam<VersionCase> {};

TEST_P(Versions, VersionThenTagName) {
  const auto& c = GetParam();
  auto v = shell::parse_version(nlohmann::json::parse(c.body));
  if (c.ok) {
    EXPECT_EQ(v, c.expected) << c.body;
  } else {
    EXPECT_EQ(v, tl::unexpected(c.expected)) << c.body;
  }
}

// Every leading lower-case "v" is stripped, but no capital or trailing one. The tag_name counts
// only when the version key is absent: a number or null there is an error, not a reason to fall
// back.
const VersionCase kVersionCases[] = {
    {R"({"version":"1.3.0"})", "1.3.0", true},
    {R"({"version":"v1.3.0"})", "1.3.0", true},
    {R"({"version":"vv1.3.0"})", "1.3.0", true},
    {R"({"version":"V1.3.0"})", "V1.3.0", true},
    {R"({"version":"1.3.0v"})", "1.3.0v", true},
    {R"({"version":"v"})", "", true},
    {R"({"tag_name":"v1.3.0"})", "1.3.0", true},
    {R"({"version":"2.0.0","tag_name":"v1.0.0"})", "2.0.0", true},
    {R"({"version":13,"tag_name":"v1.0.0"})", "no version in response", false},
    {R"({"version":null,"tag_name":"v1.0.0"})", "no version in response", false},
    {R"({"tag_name":7})", "no version in response", false},
    {R"({"name":"v1.0.0"})", "no version in response", false},
    {R"(["v1.0.0"])", "no version in response", false},
    {R"("v1.0.0")", "no version in response", false},
};

INSTANTIATE_TEST_SUITE_P(Table, Versions, ::testing::ValuesIn(kVersionCases));

TEST(Describe, InnermostCause) {
  try {
    try {
      throw std::runtime_error("connection reset");
    } catch (...) {
      // Must run inside the handler, where it attaches the exception being handled to the new one.
      std::throw_with_nested(std::runtime_error("request failed"));
    }
  } catch (const std::exception& e) {
    EXPECT_EQ(shell::describe(e), "connection reset");
  }
  EXPECT_EQ(shell::describe(std::runtime_error("plain")), "plain");
  try {
    const auto parsed = nlohmann::json::parse("{\"version\":");
    ADD_FAILURE() << "parsed " << parsed;
  } catch (const std::exception& e) {
    // Tests for a prefix only, since the rest is the JSON library's wording. The library's own
    // text starts with a bracketed exception id, which must be gone here.
    EXPECT_EQ(shell::describe(e).rfind("parse error", 0), 0u) << shell::describe(e);
  }
}

}  // namespace

// The process-wide pipeline: standard error before init, both outputs after.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/logging.h"
#include "core/timeutil.h"

namespace {

// Returns the raw bytes; a file that cannot be opened gives an empty string.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Points file descriptor 2 at a file for the lifetime of the object.
class CaptureStderr {
 public:
  // Keeps a duplicate of the real standard error before replacing it. Closing the stream
  // afterwards does no harm, because descriptor 2 is by then a second handle on the file.
  explicit CaptureStderr(std::filesystem::path file) : file_(std::move(file)) {
    saved_ = ::dup(2);
    std::FILE* f = std::fopen(file_.c_str(), "w");
    ::dup2(::fileno(f), 2);
    std::fclose(f);
  }
  ~CaptureStderr() { restore(); }
  // Ends the capture before reading, so later output goes to the real standard error again.
  std::string text() {
    restore();
    return slurp(file_);
  }

 private:
  // Runs from text() and again from the destructor. Setting saved_ to -1 makes the second run a
  // no-op; otherwise it would close a number that may since belong to another file.
  void restore() {
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
      saved_ = -1;
    }
  }
  std::filesystem::path file_;
  int saved_ = -1;
};

TEST(GlobalLogging, FilterFromEnvironment_BeforeAndAfterInit_ReachesBothOutputs) {
  // mkdtemp overwrites the six X characters in place, so it needs a writable buffer.
  std::string tmpl = (std::filesystem::temp_directory_path() / "dq_logglobal_XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(tmpl.data());
  const auto log_dir = dir / "state" / "logs";

  {
    CaptureStderr cap(dir / "early.txt");
    // DICTORA_LOG=quorbin::auth=trace,warn is set for this test binary.
    EXPECT_TRUE(logging::enabled(logging::Level::Trace, "quorbin::auth"));
    // No directive names quorbin::ipc, so the bare "warn" applies and Info is refused.
    EXPECT_FALSE(logging::enabled(logging::Level::Info, "quorbin::ipc"));
    EXPECT_EQ(logging::max_level(), logging::Level::Trace);
    logging::trace("quorbin::auth", "early", {logging::text("k", "v")});
    logging::info("quorbin::ipc", "refused");
    const std::string early = cap.text();  // written synchronously: no flush needed
    EXPECT_NE(early.find("TRACE quorbin::auth: early k=\"v\"\n"), std::string::npos) << early;
    EXPECT_EQ(early.find("refused"), std::string::npos);
  }

  CaptureStderr cap(dir / "late.txt");
  logging::init(log_dir);  // creates the directory with its parents
  logging::warn("quorbin::ipc", "after init", {logging::display("n", 3)});
  logging::debug_("quorbin", "refused after init");
  // Must come before cap.text(): lines still queued when descriptor 2 is restored would miss the
  // captured file.
  ASSERT_TRUE(logging::flush());
  const std::string err = cap.text();
  const std::string file =
      slurp(log_dir / ("dictora.log." + timeutil::utc_date_of(std::chrono::system_clock::now())));
  for (const std::string& out : {err, file}) {
    EXPECT_NE(out.find(" WARN quorbin::ipc: after init n=3\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("refused"), std::string::npos) << out;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

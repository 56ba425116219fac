#include "shell/log_view.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/fileio.h"
#include "core/paths.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTailBlock = 64 * 1024;
constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

bool log_file_name(const std::string& name) {
  return name.starts_with("dictora.log") || name.starts_with("quorbin.log");
}

// Reads exactly `size` bytes at `offset` into `out`; the errno value on failure.
int read_at(int fd, std::uint64_t offset, char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // the file shrank under us
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      return false;
    }
    i += len;
  }
  return true;
}

// The offset where the last `lines` lines of [0, end) begin, found by reading backwards in
// blocks, so neither a large file nor a huge count costs more than one block of memory.
tl::expected<std::uint64_t, int> tail_start(int fd, std::uint64_t end, std::uint64_t lines) {
  std::array<char, kTailBlock> block{};
  std::uint64_t found = 0;
  std::uint64_t pos = end;
  while (pos > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(pos, block.size()));
    pos -= n;
    if (int e = read_at(fd, pos, block.data(), n); e != 0) return tl::unexpected(e);
    for (std::size_t len = n; len > 0;) {
      const void* hit = ::memrchr(block.data(), '\n', len);
      if (hit == nullptr) break;
      len = static_cast<std::size_t>(static_cast<const char*>(hit) - block.data());
      if (++found == lines) return pos + len + 1;
    }
  }
  return 0;
}

// The tail of one file: split at line feeds (a carriage return before a line feed dropped, no
// empty last line after a final line feed), the last `lines` joined by line feeds.
tl::expected<std::string, std::string> tail_of(const fs::path& file, std::uint64_t lines) {
  fileio::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return tl::unexpected(fileio::error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return tl::unexpected(fileio::error_text(errno));
  if (S_ISDIR(st.st_mode)) return tl::unexpected(fileio::error_text(EISDIR));
  if (lines == 0) return std::string();

  std::uint64_t end = static_cast<std::uint64_t>(st.st_size);
  bool final_lf = false;
  if (end > 0) {
    char last = 0;
    if (int e = read_at(fd.get(), end - 1, &last, 1); e != 0)
      return tl::unexpected(fileio::error_text(e));
    if (last == '\n') {
      final_lf = true;
      --end;
    }
  }
  auto start = tail_start(fd.get(), end, lines);
  if (!start) return tl::unexpected(fileio::error_text(start.error()));

  std::string raw(static_cast<std::size_t>(end - *start), '\0');
  if (int e = read_at(fd.get(), *start, raw.data(), raw.size()); e != 0)
    return tl::unexpected(fileio::error_text(e));
  if (!valid_utf8(raw)) return tl::unexpected(std::string(kInvalidUtf8));

  // Carriage returns before line feeds go, in place.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const bool before_lf = i + 1 < raw.size() ? raw[i + 1] == '\n' : final_lf;
    if (raw[i] == '\r' && before_lf) continue;
    raw[kept++] = raw[i];
  }
  raw.resize(kept);
  return raw;
}

}  // namespace

tl::expected<std::string, std::string> read_log_tail(const fs::path& dir, std::uint64_t lines) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return tl::unexpected(fileio::error_text(ec.value()));

  struct Candidate {
    fs::path path;
    fs::file_time_type time;
  };
  std::vector<Candidate> kept;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!log_file_name(it->path().filename().string())) continue;
    std::error_code time_ec;
    auto time = it->last_write_time(time_ec);
    kept.push_back({it->path(), time_ec ? fs::file_time_type::min() : time});
  }
  if (kept.empty()) return std::string(kNoLogFile);
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Candidate& a, const Candidate& b) { return a.time < b.time; });
  return tail_of(kept.back().path, lines);
}

tl::expected<std::string, std::string> cmd_read_log(std::optional<std::uint64_t> lines) {
  return read_log_tail(paths::log_dir(), lines.value_or(kDefaultLogLines));
}

}  // namespace shell

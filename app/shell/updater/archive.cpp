// Taking the executable out of a verified release archive (a gzip-compressed tar) with libarchive.
#include "shell/updater/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <unistd.h>

#include <memory>
#include <vector>

#include "core/fileio.h"

namespace shell::updater {
namespace {

// Ties the libarchive handle to scope, because extract_executable returns from many places and
// each of them has to free the reader.
struct ReaderDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderDeleter>;

constexpr std::size_t kBlockBytes = 1u << 16;

// Compares the whole stored path, so an entry such as "bin/dictora" does not count.
bool is_executable_name(std::string_view name) {
  return name == kExecutableName || name == "./" + std::string(kExecutableName);
}

// libarchive has no text when the failure was not its own, as when the lseek in extract_executable
// fails; the fixed text covers that null.
std::string reason(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unreadable archive";
}

// The data of the current entry, written to `out_fd` as it is unpacked.
tl::expected<void, std::string> copy_entry(archive* a, int out_fd, std::size_t max_bytes) {
  std::vector<char> buffer(kBlockBytes);
  std::size_t total = 0;
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
    if (n < 0) return tl::unexpected("the update archive cannot be read: " + reason(a));
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
    // Tested before the write, so out_fd never receives more than max_bytes. With a limit of
    // 100000, a first block of 65536 is written; a second full one makes 131072 and is refused
    // unwritten.
    if (total > max_bytes) {
      return tl::unexpected("the executable in the update archive is larger than " +
                            std::to_string(max_bytes) + " bytes");
    }
    auto written =
        fileio::write_all(out_fd, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    if (!written) {
      return tl::unexpected("the new executable cannot be written: " + written.error().message);
    }
  }
  if (total == 0) return tl::unexpected(std::string("the update's executable is empty"));
  return {};
}

}  // namespace

tl::expected<void, std::string> extract_executable(int archive_fd, int out_fd,
                                                   std::size_t max_bytes) {
  Reader reader(archive_read_new());
  if (!reader) return tl::unexpected(std::string("could not start the archive reader"));
  archive* a = reader.get();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  // The offset is rewound first, since whoever wrote the archive through this descriptor left it
  // at the end.
  if (::lseek(archive_fd, 0, SEEK_SET) != 0 ||
      archive_read_open_fd(a, archive_fd, kBlockBytes) != ARCHIVE_OK) {
    return tl::unexpected("the update archive cannot be read: " + reason(a));
  }
  archive_entry* entry = nullptr;
  for (;;) {
    const int rc = archive_read_next_header(a, &entry);
    if (rc == ARCHIVE_EOF) break;
    // A warning still delivers a usable header, so only harder failures stop the search.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      return tl::unexpected("the update archive cannot be read: " + reason(a));
    }
    const char* name = archive_entry_pathname(entry);
    // Skipped entries need no reading, as the next header call passes over their data.
    if (name == nullptr || !is_executable_name(name)) continue;
    if (archive_entry_filetype(entry) != AE_IFREG) {
      return tl::unexpected("\"" + std::string(name) + "\" in the update archive is not a file");
    }
    // The first entry with a matching name decides the result; later ones are not looked at.
    return copy_entry(a, out_fd, max_bytes);
  }
  return tl::unexpected("the update archive holds no \"" + std::string(kExecutableName) + "\"");
}

}  // namespace shell::updater

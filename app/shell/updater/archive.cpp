// Taking the executable out of a verified release archive (a gzip-compressed tar) with libarchive.
#include "shell/updater/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace shell::updater {
namespace {

struct ReaderDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderDeleter>;

bool is_executable_name(std::string_view name) {
  return name == kExecutableName || name == "./" + std::string(kExecutableName);
}

std::string reason(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unreadable archive";
}

}  // namespace

tl::expected<std::string, std::string> extract_executable(std::string_view archive_bytes,
                                                          std::size_t max_bytes) {
  Reader reader(archive_read_new());
  if (!reader) return tl::unexpected(std::string("could not start the archive reader"));
  archive* a = reader.get();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  if (archive_read_open_memory(a, archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK) {
    return tl::unexpected("the update archive cannot be read: " + reason(a));
  }
  archive_entry* entry = nullptr;
  for (;;) {
    const int rc = archive_read_next_header(a, &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      return tl::unexpected("the update archive cannot be read: " + reason(a));
    }
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr || !is_executable_name(name)) continue;
    if (archive_entry_filetype(entry) != AE_IFREG) {
      return tl::unexpected("\"" + std::string(name) + "\" in the update archive is not a file");
    }
    std::string out;
    char buffer[65536];
    for (;;) {
      const la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
      if (n < 0) return tl::unexpected("the update archive cannot be read: " + reason(a));
      if (n == 0) break;
      if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
        return tl::unexpected("the executable in the update archive is larger than " +
                              std::to_string(max_bytes) + " bytes");
      }
      out.append(buffer, static_cast<std::size_t>(n));
    }
    if (out.empty()) return tl::unexpected(std::string("the update's executable is empty"));
    return out;
  }
  return tl::unexpected("the update archive holds no \"" + std::string(kExecutableName) + "\"");
}

}  // namespace shell::updater

#include "native/linux/library_pages.h"

#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <string_view>
#include <vector>

#include "core/fileio.h"
#include "core/jobs.h"
#include "core/logging.h"
#include "native/linux/framework_impl.h"
#include "native/linux/web_module.h"

namespace native {
namespace {

// When the pages are let go, counted from the last page's end: once the web engine's own teardown
// is over (its timers, the ending web processes), and once more after the JavaScript engine's
// collector, which runs a few seconds later, has touched its code a last time.
constexpr guint kLetGoAfterSeconds[] = {3, 20};

constexpr std::uint64_t kPresent = 1ULL << 63;
constexpr std::uint64_t kSwapped = 1ULL << 62;
constexpr std::uint64_t kFilePage = 1ULL << 61;

// A library file on disk: not the executable, the vDSO or a module opened from a memory file.
bool on_disk(const char* name) {
  const std::string_view n = name ? name : "";
  return n.starts_with('/') && !n.starts_with("/proc/");
}

struct Release {
  const LoadedObjects* kept = nullptr;
  int pagemap = -1;
  std::uintptr_t page = 0;
  std::size_t bytes = 0;
};

// The pagemap entries of the pages in [start, end); empty when they cannot be read.
std::vector<std::uint64_t> page_entries(const Release& r, std::uintptr_t start,
                                        std::uintptr_t end) {
  std::vector<std::uint64_t> entries((end - start) / r.page);
  const std::size_t size = entries.size() * sizeof(std::uint64_t);
  const off_t at = static_cast<off_t>(start / r.page * sizeof(std::uint64_t));
  if (::pread(r.pagemap, entries.data(), size, at) != static_cast<ssize_t>(size)) return {};
  return entries;
}

// Absent, or present as the file's own page.
bool is_files_own(std::uint64_t entry) {
  if (entry & kSwapped) return false;
  return !(entry & kPresent) || (entry & kFilePage);
}

// Unmaps the runs of pages in [start, end) that are the file's own.
void let_go_range(Release& r, std::uintptr_t start, std::uintptr_t end) {
  const std::vector<std::uint64_t> entries = page_entries(r, start, end);
  std::uintptr_t run = start;
  std::size_t resident = 0;  // pages of the run in memory
  for (std::size_t i = 0; i <= entries.size(); ++i) {
    const std::uintptr_t at = start + i * r.page;
    if (i < entries.size() && is_files_own(entries[i])) {
      resident += (entries[i] & kPresent) != 0;
      continue;
    }
    if (at > run && ::madvise(reinterpret_cast<void*>(run), at - run, MADV_DONTNEED) == 0)
      r.bytes += resident * r.page;
    run = at + r.page;
    resident = 0;
  }
}

// Runs with the loader's list locked: no object seen here can be unloaded meanwhile.
int let_go_object(dl_phdr_info* info, std::size_t, void* data) {
  auto& r = *static_cast<Release*>(data);
  if (!on_disk(info->dlpi_name) || r.kept->contains(info->dlpi_addr)) return 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W)) continue;
    const std::uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
    const std::uintptr_t start = (begin + r.page - 1) / r.page * r.page;
    const std::uintptr_t end = (begin + ph.p_memsz) / r.page * r.page;
    if (start < end) let_go_range(r, start, end);
  }
  return 0;
}

// Changed by every window made: a letting go planned before it is dropped (main thread only).
guint& let_go_round() {
  static guint round = 0;
  return round;
}

void let_go_web_pages() {
  const auto before = std::chrono::steady_clock::now();
  const std::size_t bytes = let_go_library_pages({});
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - before);
  logging::debug_(kFrameworkTarget, "libraries' pages let go",
                  {logging::display("kib", static_cast<long long>(bytes / 1024)),
                   logging::display("us", static_cast<long long>(took.count()))});
}

}  // namespace

LoadedObjects loaded_objects() {
  LoadedObjects objects;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        static_cast<LoadedObjects*>(data)->insert(info->dlpi_addr);
        return 0;
      },
      &objects);
  return objects;
}

std::size_t let_go_library_pages(const LoadedObjects& kept) {
  fileio::Fd pagemap(::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC));
  if (pagemap.get() < 0) return 0;
  Release r{&kept, pagemap.get(), static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE)), 0};
  ::dl_iterate_phdr(let_go_object, &r);
  return r.bytes;
}

void keep_window_libraries() {
  ++let_go_round();
}

void give_back_web_memory() {
  jobs::give_back_memory();
  for (const guint seconds : kLetGoAfterSeconds) {
    g_timeout_add_seconds(
        seconds,
        [](gpointer round) -> gboolean {
          if (GPOINTER_TO_UINT(round) == let_go_round()) jobs::spawn(let_go_web_pages);
          return G_SOURCE_REMOVE;
        },
        GUINT_TO_POINTER(let_go_round()));
  }
}

}  // namespace native

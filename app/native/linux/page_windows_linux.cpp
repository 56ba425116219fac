// The windows before and after the web module is loaded, and loading it: the module's bytes are
// part of the executable (web_module_blob_linux.cpp), copied into a sealed memory file and opened
// from there. No path outside the executable is ever searched, so nobody can put a module of
// their own in its place, and the module always matches the executable, also after a self-update
// has replaced the file.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/fileio.h"
#include "core/jobs.h"
#include "core/jsonio.h"
#include "core/logging.h"
#include "core/paths.h"
#include "native/linux/library_pages.h"
#include "native/linux/page_windows.h"

// The module's bytes, placed by web_module_blob_linux.cpp.
extern "C" const unsigned char dictora_web_module_start[];
extern "C" const unsigned char dictora_web_module_end[];

namespace native {
namespace {

std::string os_error(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// The module as a sealed, read-only memory file.
tl::expected<fileio::Fd, std::string> module_file() {
  fileio::Fd fd(::memfd_create("dictora-web", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (fd.get() < 0) return tl::unexpected(os_error("memfd_create"));
  const std::string_view module(
      reinterpret_cast<const char*>(dictora_web_module_start),
      static_cast<std::size_t>(dictora_web_module_end - dictora_web_module_start));
  if (auto w = fileio::write_all(fd.get(), module); !w) {
    return tl::unexpected("write: " + std::string(std::strerror(w.error().code)));
  }
  if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    return tl::unexpected(os_error("sealing"));
  return fd;
}

// Opens the module once per process and finds its entry point. The module stays loaded for the
// rest of the process: it registers GObject types, which cannot be taken back.
tl::expected<WebEntry, std::string> web_entry() {
  static const tl::expected<WebEntry, std::string> entry =
      []() -> tl::expected<WebEntry, std::string> {
    auto file = module_file();
    if (!file) return tl::unexpected(file.error());
    const std::string path = "/proc/self/fd/" + std::to_string(file->get());
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      return tl::unexpected(std::string(why ? why : "dlopen failed"));
    }
    void* symbol = ::dlsym(handle, kWebEntryName);
    if (!symbol) return tl::unexpected(std::string("the web module has no entry point"));
    return reinterpret_cast<WebEntry>(symbol);
  }();
  return entry;
}

}  // namespace

// Never called: it names what the module takes from the executable beyond App (web_exports.list
// exports it), so that every executable that can open a window links it in, whatever else that
// executable uses.
void web_module_needs(App::Impl& app, Responder& responder, const jsonio::Document& doc) {
  jobs::give_back_memory();
  give_back_web_memory();
  (void)paths::data_dir();
  (void)jsonio::container_text(doc, {}, {});
  (void)jsonio::parse_document({});
  (void)serve_operation(app, {}, {}, {}, responder);
  (void)responder.answered();
  responder.err({});
  logging::write(logging::Level::Error, {}, {}, {logging::text({}, {})});
}

PageWindows::~PageWindows() = default;

tl::expected<WebWindows*, std::string> PageWindows::load() {
  keep_window_libraries();
  if (web_) return web_.get();
  const auto start = std::chrono::steady_clock::now();
  auto entry = web_entry();
  if (!entry) {
    logging::error(kFrameworkTarget, "the web module could not be loaded",
                   {logging::text("e", entry.error())});
    return tl::unexpected("the web module could not be loaded: " + entry.error());
  }
  web_.reset((*entry)(app_));
  if (closed_hook_) web_->set_closed_hook(closed_hook_);
  const auto took = std::chrono::steady_clock::now() - start;
  logging::debug_(
      kFrameworkTarget, "web module loaded",
      {logging::display("us",
                        static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::microseconds>(took).count()))});
  return web_.get();
}

tl::expected<void, std::string> PageWindows::create(const WindowSpec& spec) {
  app_.owner->assert_main_thread();
  auto web = load();
  if (!web) return tl::unexpected(web.error());
  if (spec.mapping == WindowSpec::Mapping::Focused && guarded()) {
    WindowSpec unfocused = spec;
    unfocused.mapping = WindowSpec::Mapping::Unfocused;
    return (*web)->create(unfocused);
  }
  return (*web)->create(spec);
}

tl::expected<void, std::string> PageWindows::start_context() {
  app_.owner->assert_main_thread();
  auto web = load();
  if (!web) return tl::unexpected(web.error());
  (*web)->start_context();
  return {};
}

void PageWindows::prepare(const WindowSpec& spec) {
  app_.owner->assert_main_thread();
  if (auto web = load(); web) (*web)->prepare(spec);
}

void PageWindows::set_closed_hook(std::function<void(const std::string&)> hook) {
  closed_hook_ = std::move(hook);
  if (web_) web_->set_closed_hook(closed_hook_);
}

}  // namespace native

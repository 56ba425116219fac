// The read-only pages of libraries loaded after the start are let go and read back when used:
// against a real library opened here and this process's own page tables.
#include "native/linux/library_pages.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr const char* kLibrary = "libsqlite3.so.0";

struct DlClose {
  void operator()(void* handle) const { ::dlclose(handle); }
};
using Library = std::unique_ptr<void, DlClose>;

// kB resident in the read-only mappings of files whose path holds `name`.
long read_only_rss_kib(const std::string& name) {
  std::ifstream in("/proc/self/smaps");
  long total = 0;
  bool counting = false;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string first, perms;
    fields >> first >> perms;
    if (first.find('-') != std::string::npos && perms.size() == 4) {
      counting = perms[1] == '-' && line.find(name) != std::string::npos;
    } else if (counting && first == "Rss:") {
      long kib = 0;
      fields.str(line.substr(4));
      fields.clear();
      fields >> kib;
      total += kib;
    }
  }
  return total;
}

// Runs real work through the library's code and its relocated tables: the text of a query
// answered by an in-memory database.
std::string query(void* lib) {
  using Open = int (*)(const char*, void**);
  using Exec = int (*)(void*, const char*, int (*)(void*, int, char**, char**), void*, char**);
  using Close = int (*)(void*);
  auto open = reinterpret_cast<Open>(::dlsym(lib, "sqlite3_open"));
  auto exec = reinterpret_cast<Exec>(::dlsym(lib, "sqlite3_exec"));
  auto close = reinterpret_cast<Close>(::dlsym(lib, "sqlite3_close"));
  if (!open || !exec || !close) return "missing symbols";
  void* db = nullptr;
  if (open(":memory:", &db) != 0) return "open failed";
  std::string out;
  const auto row = [](void* data, int n, char** values, char**) {
    for (int i = 0; i < n; ++i) *static_cast<std::string*>(data) += values[i] ? values[i] : "-";
    return 0;
  };
  exec(db,
       "create table t(a text); insert into t values ('one'), ('two'), ('three');"
       "select group_concat(upper(a), '+') from (select a from t order by length(a), a);",
       row, &out, nullptr);
  close(db);
  return out;
}

TEST(LibraryPages, LaterLibrariesGoAndComeBackWhenUsed) {
  if (::dlopen(kLibrary, RTLD_NOW | RTLD_NOLOAD)) GTEST_SKIP() << kLibrary << " is loaded at start";
  const native::LoadedObjects at_start = native::loaded_objects();
  Library lib(::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL));
  ASSERT_TRUE(lib) << ::dlerror();
  const std::string answer = query(lib.get());
  ASSERT_EQ(answer, "ONE+TWO+THREE");
  const long resident = read_only_rss_kib("libsqlite3");
  ASSERT_GT(resident, 0);

  // What the start had stays: nothing of it is let go.
  EXPECT_EQ(native::let_go_library_pages(native::loaded_objects()), 0u);
  EXPECT_EQ(read_only_rss_kib("libsqlite3"), resident);

  const std::size_t let_go = native::let_go_library_pages(at_start);
  EXPECT_GT(let_go, 0u);
  EXPECT_LT(read_only_rss_kib("libsqlite3"), resident);

  // Read back from the file as it is used again, with the same results.
  EXPECT_EQ(query(lib.get()), answer);
  EXPECT_EQ(query(lib.get()), answer);
}

}  // namespace

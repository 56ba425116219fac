#include "meetings/index_file.h"

#include <sys/stat.h>

#include "core/fileio.h"
#include "core/json_fields.h"
#include "core/jsonio.h"

namespace meetings::index_file {
namespace {

namespace fs = std::filesystem;
namespace fields = jsonio::fields;
using J = jsonio::Ordered;

// A change of the layout below changes this, so that an older index is passed over.
constexpr std::uint64_t kVersion = 1;

J time_json(const struct timespec& t) {
  return J::array({static_cast<std::int64_t>(t.tv_sec), static_cast<std::int64_t>(t.tv_nsec)});
}

fields::Read<struct timespec> time_of(const J& v) {
  if (!v.is_array() || v.size() != 2) return tl::make_unexpected(std::string("not a time"));
  auto s = fields::i64(v[0]);
  auto ns = fields::i64(v[1]);
  if (!s || !ns) return tl::make_unexpected(std::string("not a time"));
  struct timespec t {};
  t.tv_sec = static_cast<time_t>(*s);
  t.tv_nsec = static_cast<long>(*ns);
  return t;
}

J entry_json(const std::string& name, const Entry& e) {
  J o = J::object();
  o["name"] = name;
  o["dev"] = static_cast<std::uint64_t>(e.stamp.dev);
  o["ino"] = static_cast<std::uint64_t>(e.stamp.ino);
  o["size"] = static_cast<std::uint64_t>(e.stamp.size);
  o["mtime"] = time_json(e.stamp.mtime);
  o["ctime"] = time_json(e.stamp.ctime);
  o["row"] = to_json(e.row);
  return o;
}

fields::Read<MeetingIndexEntry> row_of(const J& v) {
  MeetingIndexEntry r;
  auto done = fields::Fields(v, "MeetingIndexEntry")
                  .required("id", r.id, fields::text)
                  .required("started_at_ms", r.started_at_ms, fields::u64)
                  .required("duration_ms", r.duration_ms, fields::u64)
                  .required("title", r.title, fields::text)
                  .required("has_notes", r.has_notes, [](const J& b) { return jsonio::as_bool(b); })
                  .required("action_items", r.action_items, fields::u64)
                  .required("segments", r.segments, fields::u64)
                  .done();
  if (!done) return tl::make_unexpected(done.error());
  return r;
}

struct Named {
  std::string name;
  Entry entry;
};

fields::Read<Named> named_of(const J& v) {
  Named n;
  std::uint64_t dev = 0, ino = 0, size = 0;
  auto done = fields::Fields(v, "Entry")
                  .required("name", n.name, fields::text)
                  .required("dev", dev, fields::u64)
                  .required("ino", ino, fields::u64)
                  .required("size", size, fields::u64)
                  .required("mtime", n.entry.stamp.mtime, time_of)
                  .required("ctime", n.entry.stamp.ctime, time_of)
                  .required("row", n.entry.row, row_of)
                  .done();
  if (!done) return tl::make_unexpected(done.error());
  n.entry.stamp.dev = static_cast<dev_t>(dev);
  n.entry.stamp.ino = static_cast<ino_t>(ino);
  n.entry.stamp.size = static_cast<off_t>(size);
  return n;
}

}  // namespace

bool FileStamp::operator==(const FileStamp& o) const {
  return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
         mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
         ctime.tv_nsec == o.ctime.tv_nsec;
}

std::optional<FileStamp> stamp_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

Rows read(const fs::path& dir) {
  auto bytes = fileio::read_file(dir / kName);
  if (!bytes || !jsonio::is_valid_utf8(*bytes)) return {};
  auto doc = jsonio::parse_strict(*bytes);
  if (!doc || !doc->is_object()) return {};
  std::uint64_t version = 0;
  std::vector<Named> files;
  auto done = fields::Fields(*doc, "ListIndex")
                  .required("version", version, fields::u64)
                  .required("files", files, [](const J& v) { return fields::list(v, named_of); })
                  .done();
  if (!done || version != kVersion) return {};
  Rows rows;
  for (auto& f : files) rows.insert_or_assign(std::move(f.name), std::move(f.entry));
  return rows;
}

tl::expected<void, std::string> write(const fs::path& dir, const Rows& rows) {
  J files = J::array();
  for (const auto& [name, entry] : rows) files.push_back(entry_json(name, entry));
  J doc = J::object();
  doc["version"] = kVersion;
  doc["files"] = std::move(files);
  if (auto w = fileio::write_atomic(dir / kName, jsonio::dump_compact(doc), 0600); !w) {
    return tl::make_unexpected(std::move(w).error().message);
  }
  return {};
}

}  // namespace meetings::index_file

/*
 * Keeps the list's rows as one compact JSON document and turns it back into a map. `write`
 * flattens each entry into a `Stored`, wraps them all in an `Index` with the layout version and
 * replaces the file; `read` goes the other way and yields either every row or none. Nothing here
 * compares a stored stamp with the file on disk: the caller takes a fresh `stamp_of` and tests it
 * with `==` before it trusts a row.
 */
#include "meetings/index_file.h"

#include <sys/stat.h>

#include "core/fileio.h"
#include "core/json_record.h"
#include "core/jsonio.h"

namespace meetings::index_file {
namespace {

namespace fs = std::filesystem;
namespace tree = jsonio::tree;

// A change of the layout below changes this, so that an older index is passed over.
constexpr std::uint64_t kVersion = 1;

// One file's row as stored; times as seconds and nanoseconds, each as its bits.
struct Stored {
  std::string name;
  std::uint64_t dev = 0, ino = 0, size = 0;
  std::uint64_t mtime_s = 0, mtime_ns = 0, ctime_s = 0, ctime_ns = 0;
  MeetingIndexEntry row;
};

struct Index {
  std::uint64_t version = 0;
  std::vector<Stored> files;
};

// Found by the codecs through the record's own namespace.
const tree::Record<Stored>& record_of(std::type_identity<Stored>) {
  static const tree::Record<Stored> r{
      "struct Stored",
      {tree::required<&Stored::name>("name"), tree::required<&Stored::dev>("dev"),
       tree::required<&Stored::ino>("ino"), tree::required<&Stored::size>("size"),
       tree::required<&Stored::mtime_s>("mtime_s"), tree::required<&Stored::mtime_ns>("mtime_ns"),
       tree::required<&Stored::ctime_s>("ctime_s"), tree::required<&Stored::ctime_ns>("ctime_ns"),
       tree::required<&Stored::row>("row")}};
  return r;
}

const tree::Record<Index>& record_of(std::type_identity<Index>) {
  static const tree::Record<Index> r{
      "struct Index",
      {tree::required<&Index::version>("version"), tree::required<&Index::files>("files")}};
  return r;
}

// Keeps the bit pattern, so a negative value survives: a time one second before 1970 is -1, is
// stored as 18446744073709551615, and `entry` casts it back to -1.
std::uint64_t bits(auto n) {
  return static_cast<std::uint64_t>(n);
}

Stored stored(const std::string& name, const Entry& e) {
  const FileStamp& s = e.stamp;
  return {name,
          bits(s.dev),
          bits(s.ino),
          bits(s.size),
          bits(s.mtime.tv_sec),
          bits(s.mtime.tv_nsec),
          bits(s.ctime.tv_sec),
          bits(s.ctime.tv_nsec),
          e.row};
}

// The inverse of `stored`, without the name, which becomes the map's key. A field added to one
// must be added to the other and to the record, with a new `kVersion`.
Entry entry(const Stored& s) {
  Entry e;
  e.stamp.dev = static_cast<dev_t>(s.dev);
  e.stamp.ino = static_cast<ino_t>(s.ino);
  e.stamp.size = static_cast<off_t>(s.size);
  e.stamp.mtime = {static_cast<time_t>(s.mtime_s), static_cast<long>(s.mtime_ns)};
  e.stamp.ctime = {static_cast<time_t>(s.ctime_s), static_cast<long>(s.ctime_ns)};
  e.row = s.row;
  return e;
}

}  // namespace

bool FileStamp::operator==(const FileStamp& o) const {
  return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
         mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
         ctime.tv_nsec == o.ctime.tv_nsec;
}

std::optional<FileStamp> stamp_of(const fs::path& path) {
  struct stat st {};
  // `stat` follows symbolic links, so a link to a regular file gets the stamp of its target.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

Rows read(const fs::path& dir) {
  auto bytes = fileio::read_file(dir / kName);
  if (!bytes || !jsonio::is_valid_utf8(*bytes)) return {};
  auto index = tree::read(*bytes, tree::Codec<Index>::read);
  // An index of another layout may already fail to decode, since its fields are required; the
  // version catches one that still decodes.
  if (!index || index->version != kVersion) return {};
  Rows rows;
  // Should a name occur twice, the later row wins.
  for (const auto& f : index->files) rows.insert_or_assign(f.name, entry(f));
  return rows;
}

tl::expected<void, std::string> write(const fs::path& dir, const Rows& rows) {
  Index index{kVersion, {}};
  // The map is ordered, so the rows are written by name.
  for (const auto& [name, e] : rows) index.files.push_back(stored(name, e));
  const std::string text = jsonio::dump_compact(tree::Codec<Index>::write(index));
  if (auto w = fileio::write_atomic(dir / kName, text, 0600); !w) {
    return tl::make_unexpected(std::move(w).error().message);
  }
  return {};
}

}  // namespace meetings::index_file

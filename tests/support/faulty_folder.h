// A folder that refuses writes on demand, for the tests of a full disk and a read-only data
// folder. The test process moves into a mount namespace of its own (the applications it starts
// from then on share it; nothing outside sees its mounts) and mounts a small tmpfs over the
// folder, its content copied in. The test fills it, makes it read-only and gives it back. Only a
// real fault shows as root: folder permission bits do not stop root's writes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace testsupport {

// The two refusals a test gives a folder.
enum class Fault { Full, ReadOnly };
// The system's words for the refusal: "No space left on device" or "Read-only file system".
std::string reason_of(Fault fault);
// The name of a parameterised case: "FullDisk" or "ReadOnly".
std::string case_name(Fault fault);

class FaultyFolder {
 public:
  // Moves the process into its own mount namespace (once; later calls only answer). Only the
  // applications started after it see the mounts: call it before starting them.
  static bool isolate(std::string* why);
  // Mounts a tmpfs of `bytes` over `dir` (which must exist) with the folder's content in it;
  // none, with the reason in `why`, when the process may not (not root, no mount namespaces).
  static std::unique_ptr<FaultyFolder> mount(const std::filesystem::path& dir, std::size_t bytes,
                                             std::string* why);
  ~FaultyFolder();  // unmounts; the folder shows its content from before the mount again
  FaultyFolder(const FaultyFolder&) = delete;
  FaultyFolder& operator=(const FaultyFolder&) = delete;

  // A filler file takes every free byte: writes fail with ENOSPC ("No space left on device").
  bool fill();
  // Removes the filler.
  bool free();
  // The folder becomes read-only: new writes fail with EROFS ("Read-only file system"), even
  // while a file in it is held open for writing.
  bool read_only();
  bool writable();
  // fill() or read_only(); free() or writable().
  bool refuse(Fault fault);
  bool mend(Fault fault);
  const std::filesystem::path& path() const { return dir_; }

 private:
  explicit FaultyFolder(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path filler() const { return dir_ / ".filler"; }
  std::filesystem::path dir_;
  bool read_only_ = false;  // a read-only bind covers the tmpfs
};

}  // namespace testsupport

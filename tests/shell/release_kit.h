// Making releases in a test the way a real one is made: a throw-away minisign key pair, the
// archive and manifest from scripts/sign-release, and a payload executable that leaves a marker
// when it runs. The secret keys live and die in the test's temporary folder.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_services.h"

extern char** environ;

namespace release_kit {

namespace fs = std::filesystem;

// Runs a program (looked up on PATH, no shell) with its outputs dropped; its exit status.
inline int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline void write_file(const fs::path& path, const std::string& bytes, fs::perms mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  fs::permissions(path, mode);
}

inline std::string base64(const std::string& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// A minisign key pair made with Debian's minisign, without a password.
struct KeyPair {
  fs::path public_file, secret_file;
  std::string pubkey;  // Base64 of the public-key file, the build setting's form

  static KeyPair make(const fs::path& dir, const std::string& name) {
    KeyPair k{dir / (name + ".pub"), dir / (name + ".key"), {}};
    if (run({"minisign", "-G", "-W", "-f", "-p", k.public_file, "-s", k.secret_file}) != 0) {
      throw std::runtime_error("minisign -G failed");
    }
    k.pubkey = base64(fakes::read_text(k.public_file));
    return k;
  }

  // The .minisig text of `file` with the trusted comment `comment`; `legacy` signs the file
  // itself ("Ed") instead of its hash.
  std::string sign(const fs::path& file, bool legacy = false,
                   const std::string& comment = "test release") const {
    const fs::path sig = file.string() + ".minisig";
    std::vector<std::string> args = {"minisign", "-S", "-s", secret_file, "-m",
                                     file,       "-x", sig,  "-t",        comment};
    if (legacy) args.push_back("-l");
    if (run(args) != 0) throw std::runtime_error("minisign -S failed");
    return fakes::read_text(sig);
  }
};

// The trusted comment scripts/sign-release gives the archive of `version`.
inline std::string release_comment(const std::string& version) {
  return "timestamp:1700000000\tfile:dictora-" + version + "-linux-x86_64.tar.gz";
}

// A shell script that writes its arguments to `marker` when it runs: the new "executable".
inline std::string marker_program(const fs::path& marker, const std::string& tag) {
  return "#!/bin/sh\necho \"" + tag + " $*\" > '" + marker.string() + "'\n";
}

// What scripts/sign-release makes of an executable.
struct Release {
  std::string archive;      // the .tar.gz bytes
  std::string signature;    // its .minisig text
  nlohmann::json manifest;  // latest.json
};

// The path of the archive sign_release wrote for `version` in `dir`.
inline fs::path archive_path(const fs::path& dir, const std::string& version) {
  return dir / ("release-" + version) / ("dictora-" + version + "-linux-x86_64.tar.gz");
}

inline Release sign_release(const KeyPair& key, const fs::path& dir, const std::string& version,
                            const std::string& executable_bytes, const std::string& url) {
  const fs::path exe = dir / ("payload-" + version);
  write_file(exe, executable_bytes, fs::perms::owner_all);
  const fs::path out = dir / ("release-" + version);
  const auto script = fakes::source_dir() / "scripts/sign-release";
  if (run({script, "-k", key.secret_file, "-v", version, "-e", exe, "-u", url, "-o", out}) != 0) {
    throw std::runtime_error("scripts/sign-release failed");
  }
  const fs::path archive = archive_path(dir, version);
  return Release{fakes::read_text(archive), fakes::read_text(archive.string() + ".minisig"),
                 nlohmann::json::parse(fakes::read_text(out / "latest.json"))};
}

// A gzip-compressed tar of one file named `entry` holding `bytes` (for archives sign-release
// would never make).
inline std::string tar_gz(const fs::path& dir, const std::string& entry, const std::string& bytes) {
  const fs::path stage = dir / "stage";
  fs::create_directories(stage);
  write_file(stage / entry, bytes, fs::perms::owner_all);
  const fs::path out = dir / "custom.tar.gz";
  if (run({"tar", "-C", stage, "-czf", out, entry}) != 0) throw std::runtime_error("tar failed");
  fs::remove_all(stage);
  return fakes::read_text(out);
}

// A gzip-compressed tar at `out` of one file named `entry` of `size` zero bytes, staged as a
// sparse file so that no test holds it in memory.
inline void tar_gz_of_zeros(const fs::path& dir, const std::string& entry, std::uintmax_t size,
                            const fs::path& out) {
  const fs::path stage = dir / "stage";
  fs::create_directories(stage);
  std::ofstream(stage / entry, std::ios::binary | std::ios::trunc).close();
  fs::resize_file(stage / entry, size);
  fs::permissions(stage / entry, fs::perms::owner_all);
  const int status = run({"tar", "-C", stage, "-czf", out, entry});
  fs::remove_all(stage);
  if (status != 0) throw std::runtime_error("tar failed");
}

}  // namespace release_kit

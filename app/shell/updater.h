// The self-updater: reads the release manifest from the configured endpoints, offers a newer
// version, and installs it in place of the running executable once its minisign signature
// verifies against the public key compiled into this build.
//
// The manifest (ours, JSON):
//   {"version": "0.3.0",
//    "linux-x86_64": {"url": "https://.../dictora-0.3.0-linux-x86_64.tar.gz",
//                     "signature": "<the text of the archive's .minisig file>"}}
// The archive is a gzip-compressed tar holding the executable "dictora" (the pages are embedded
// in it). Every address, redirects included, must be https.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace shell::updater {

inline constexpr int kMaxRedirects = 5;

struct Config {
  std::vector<std::string> endpoints;  // manifest URLs, tried in this order
  std::string pubkey;                  // Base64 of a minisign public-key file
  std::string installed_version;       // "0.2.4"
  std::filesystem::path executable;    // the file an install replaces
  std::size_t max_manifest_bytes = 1u << 20;
  std::size_t max_archive_bytes = 256u << 20;
  std::size_t max_executable_bytes = 512u << 20;
  std::chrono::milliseconds manifest_timeout{15000};
  std::chrono::milliseconds download_timeout{600000};
};

// One release the manifest offers.
struct Update {
  std::string version;    // leading "v"s removed
  std::string url;        // the archive
  std::string signature;  // the minisign signature file's text
};

// Whether version `a` is newer than `b`: both split at "."; each part counts as the number of its
// leading digits (0 without any); compared from the left, a missing part counting as 0.
bool is_newer(std::string_view a, std::string_view b);

// ---- minisign ----

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The key of a public-key file given as Base64 of the file's two lines (the build setting's form).
tl::expected<PublicKey, std::string> parse_public_key(std::string_view base64_file);

// Checks a minisign signature file (four lines) over `data`: the key id must be the key's, the
// Ed25519 signature must verify over the data ("Ed") or over its BLAKE2b-512 hash ("ED"), and the
// global signature must cover the trusted comment. Answers the trusted comment, now verified.
tl::expected<std::string, std::string> verify(std::string_view data,
                                              std::string_view signature_file,
                                              const PublicKey& key);

// The same over the whole of the open file `fd` (read from its start, piece by piece): the file
// never sits in memory for a prehashed signature. A legacy one ("Ed") signs the file itself, which
// must then be read whole, so it is refused over files larger than kMaxLegacySignedBytes.
inline constexpr std::size_t kMaxLegacySignedBytes = 32u << 20;
tl::expected<std::string, std::string> verify_file(int fd, std::string_view signature_file,
                                                   const PublicKey& key);

// The release version a verified trusted comment vouches for: the comment's "file:" field (fields
// are separated by tabs or blanks, as minisign and scripts/sign-release write them) naming the
// archive "dictora-<version>-linux-x86_64.tar.gz", leading "v"s removed. Nothing when the comment
// names no such file.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// ---- the manifest and the install ----

// The update a manifest body offers, or why it is unusable.
tl::expected<Update, std::string> parse_manifest(std::string_view body);

// Reads the endpoints in order until one answers a usable manifest; nothing when its version is
// not newer than the installed one. Fails only when no endpoint gave a usable manifest.
tl::expected<std::optional<Update>, std::string> check(const Config& config);

// Downloads the archive, verifies it, takes the executable out of it and puts it in place of
// `config.executable`. Neither is held in memory: the archive streams into a nameless file in the
// executable's folder (gone with its descriptor) and is checked there, and the executable streams
// from it into a new file of ours beside the old one (flushed, executable, renamed over it). The
// manifest's version is not evidence: the signature's trusted comment must name that same version,
// and it must be newer than the installed one, so a signed old release offered under a new number
// is refused. On every failure the installed executable is left as it was.
tl::expected<void, std::string> download_and_install(const Config& config, const Update& update);

// The path of the running executable (what /proc/self/exe names), even after it was replaced.
std::filesystem::path running_executable();

// The page-facing service: each offered update gets a handle that the install step names.
class Updater {
 public:
  struct Offer {
    std::uint64_t handle;
    Update update;
  };

  explicit Updater(Config config);

  tl::expected<std::optional<Offer>, std::string> check();
  // One install at a time; an unknown handle is refused.
  tl::expected<void, std::string> download_and_install(std::uint64_t handle);
  const Config& config() const { return config_; }

 private:
  Config config_;
  std::mutex mutex_;  // guards offers_ and next_handle_
  std::map<std::uint64_t, Update> offers_;
  std::uint64_t next_handle_ = 1;
  std::mutex install_mutex_;
};

// The configuration of this build: the compiled-in endpoints and key, the installed version and
// the running executable, after apply_build_overrides.
Config configured(std::vector<std::string> endpoints, std::string pubkey,
                  std::string installed_version);

// Nothing in a release (updater/release_hooks.cpp); test builds take
// DICTORA_TEST_UPDATER_ENDPOINTS (URLs separated by spaces) and DICTORA_TEST_UPDATER_PUBKEY from
// the environment when they are set (updater/test_hooks.cpp).
void apply_build_overrides(Config& config);

}  // namespace shell::updater

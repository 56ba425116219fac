// minisign public keys and signatures, checked with libsodium (Ed25519, BLAKE2b-512).
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

#include "core/fileio.h"
#include "shell/updater.h"

namespace shell::updater {
namespace {

// Both decoded blobs start with these two fields: algorithm at offset 0, key id at 2, payload at
// 10. A public key is thus 2 + 8 + 32 = 42 bytes and a file signature 2 + 8 + 64 = 74.
constexpr std::size_t kAlgBytes = 2;
constexpr std::size_t kKeyIdBytes = 8;
constexpr std::string_view kUntrusted = "untrusted comment:";
// The closing space belongs to the prefix, so cutting it off leaves exactly the comment text that
// the global signature covers.
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  // sodium_init returns 1 when the library is already running, which counts as ready. The static
  // keeps the first answer for the life of the process, so a failed start is not retried.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Standard Base64 (with padding) to bytes; nothing when the text is not exactly that.
std::optional<std::string> unbase64(std::string_view text) {
  // Four characters carry at most three bytes, and three spare bytes cover the rounding down: the
  // 56 characters of a public key get 45 bytes of room for 42.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium reports success even when it stops at a foreign character, so
  // the end must also be compared with the end of the text. No characters are ignored, which means
  // that a stray space or line break makes the text invalid.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// The lines of a small text file; a carriage return before a line feed is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them. A final line feed adds no
  // empty line: "a\r\nb\n" gives "a" and "b".
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// How minisign names a key id: its eight bytes as one little-endian number in hexadecimal.
std::string key_id_text(const std::uint8_t* id) {
  std::string out;
  // Runs from the last byte to the first: the bytes 01 02 03 04 05 06 07 08 print as
  // "0807060504030201", with leading zeros kept.
  for (int i = static_cast<int>(kKeyIdBytes) - 1; i >= 0; --i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", id[i]);
    out += hex;
  }
  return out;
}

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

// Base64 is undone twice: once for the whole key file as configured, then for its second line,
// which holds the key itself. Lines after the second are ignored.
tl::expected<PublicKey, std::string> parse_public_key(std::string_view base64_file) {
  auto file = unbase64(base64_file);
  if (!file) return tl::unexpected(std::string("the public key is not Base64"));
  const auto lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) {
    return tl::unexpected(std::string("the public key is not a minisign public-key file"));
  }
  auto raw = unbase64(lines[1]);
  // The exact size is settled before the copies below, which read at fixed offsets: bytes 2 to 9
  // are the key id and 10 to 41 the key.
  if (!raw || raw->size() != kAlgBytes + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES ||
      raw->substr(0, kAlgBytes) != "Ed") {
    return tl::unexpected(std::string("the public key is not an Ed25519 minisign key"));
  }
  PublicKey key;
  std::copy_n(bytes(*raw) + kAlgBytes, kKeyIdBytes, key.key_id.begin());
  std::copy_n(bytes(*raw) + kAlgBytes + kKeyIdBytes, key.key.size(), key.key.begin());
  return key;
}

namespace {

// A minisign signature file, its key id checked.
struct Signature {
  bool prehashed = false;        // "ED": signs the BLAKE2b-512 hash of the file; "Ed" the file
  std::string file_signature;    // the Ed25519 signature of the file (or its hash)
  std::string global_signature;  // over file_signature and the trusted comment
  std::string trusted_comment;
};

tl::expected<Signature, std::string> parse_signature(std::string_view signature_file,
                                                     const PublicKey& key) {
  // verify and verify_file both come through here before they hash or check anything, so this one
  // call starts the library for them.
  if (!sodium_ready()) return tl::unexpected(std::string("the crypto library did not start"));
  const auto lines = lines_of(signature_file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return tl::unexpected(std::string("the signature is not a minisign signature file"));
  }
  auto sig = unbase64(lines[1]);
  auto global = unbase64(lines[3]);
  // The verify call takes a bare pointer and no length for the signature, so both signatures must
  // have their full 64 bytes here.
  if (!sig || sig->size() != kAlgBytes + kKeyIdBytes + crypto_sign_BYTES || !global ||
      global->size() != crypto_sign_BYTES) {
    return tl::unexpected(std::string("the signature is not a minisign signature file"));
  }
  const std::string_view alg = std::string_view(*sig).substr(0, kAlgBytes);
  if (alg != "Ed" && alg != "ED") {
    return tl::unexpected("the signature uses an unknown algorithm \"" + std::string(alg) + "\"");
  }
  const unsigned char* id = bytes(*sig) + kAlgBytes;
  // Comparing ids only gives a clearer message for a wrong key; the proof is left to
  // check_signature.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), id)) {
    return tl::unexpected("the signature was made with another key (key id " + key_id_text(id) +
                          ", expected " + key_id_text(key.key_id.data()) + ")");
  }
  // The comment is copied because the lines are views into the caller's text, while the result may
  // outlive it.
  return Signature{alg == "ED", sig->substr(kAlgBytes + kKeyIdBytes), std::move(*global),
                   std::string(lines[2].substr(kTrusted.size()))};
}

// Checks the signature over `message` (the file or its hash), then the trusted comment.
tl::expected<std::string, std::string> check_signature(const Signature& sig,
                                                       std::string_view message,
                                                       const PublicKey& key) {
  // The comment is returned only after both checks pass, because signed_version takes the
  // release's version from it.
  if (crypto_sign_verify_detached(bytes(sig.file_signature), bytes(message), message.size(),
                                  key.key.data()) != 0) {
    return tl::unexpected(std::string("the signature does not match the download"));
  }
  // Signing the 64 raw signature bytes together with the comment binds the two: a comment taken
  // from another release fails here, even if the same key signed it.
  const std::string covered = sig.file_signature + sig.trusted_comment;
  if (crypto_sign_verify_detached(bytes(sig.global_signature), bytes(covered), covered.size(),
                                  key.key.data()) != 0) {
    return tl::unexpected(std::string("the signature's trusted comment does not verify"));
  }
  return sig.trusted_comment;
}

using Hash = std::array<unsigned char, crypto_generichash_BYTES_MAX>;

// The BLAKE2b-512 hash of everything in `fd` from its start, read piece by piece.
tl::expected<Hash, std::string> hash_file(int fd) {
  crypto_generichash_state state;
  // No key and the full 64 bytes of output, the same settings as the one-shot hash in verify; both
  // routes must yield the same message for one signature. The length given here has to match the
  // one passed to the final call.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<unsigned char> buffer(1u << 16);
  for (off_t at = 0;;) {
    // pread works from its own position and leaves the descriptor's offset alone. A short read is
    // harmless, since the next one starts after the n bytes received.
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected("the download cannot be read: " + fileio::error_text(errno));
    if (n == 0) break;
    crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(n));
    at += n;
  }
  Hash hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return hash;
}

}  // namespace

tl::expected<std::string, std::string> verify(std::string_view data,
                                              std::string_view signature_file,
                                              const PublicKey& key) {
  auto sig = parse_signature(signature_file, key);
  if (!sig) return tl::unexpected(sig.error());
  // A legacy signature covers the data itself, so nothing is hashed.
  if (!sig->prehashed) return check_signature(*sig, data, key);
  Hash hash{};
  crypto_generichash(hash.data(), hash.size(), bytes(data), data.size(), nullptr, 0);
  return check_signature(
      *sig, std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()), key);
}

tl::expected<std::string, std::string> verify_file(int fd, std::string_view signature_file,
                                                   const PublicKey& key) {
  auto sig = parse_signature(signature_file, key);
  if (!sig) return tl::unexpected(sig.error());
  if (sig->prehashed) {
    auto hash = hash_file(fd);
    if (!hash) return tl::unexpected(hash.error());
    return check_signature(
        *sig, std::string_view(reinterpret_cast<const char*>(hash->data()), hash->size()), key);
  }
  // A legacy signature covers the file itself, which Ed25519 needs whole.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return tl::unexpected("the download cannot be read: " + fileio::error_text(errno));
  }
  // Checked before the buffer is allocated, so a large download with a legacy signature cannot
  // claim memory of its own size.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxLegacySignedBytes) {
    return tl::unexpected("the signature is a legacy one, which is checked only over at most " +
                          std::to_string(kMaxLegacySignedBytes) +
                          " bytes; sign releases with scripts/sign-release");
  }
  std::string data(static_cast<std::size_t>(st.st_size), '\0');
  const ssize_t n = ::pread(fd, data.data(), data.size(), 0);
  // Anything but the full size, an error included, is refused, so a partly filled buffer never
  // reaches the signature check.
  if (n != static_cast<ssize_t>(data.size())) {
    return tl::unexpected(std::string("the download cannot be read"));
  }
  return check_signature(*sig, data, key);
}

// Takes the version from the archive name in the comment: "timestamp:1
// file:dictora-v1.4.2-linux-x86_64.tar.gz" gives "1.4.2". The answer is worth only as much as the
// comment, so pass one that verify or verify_file returned.
std::optional<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "file:";
  constexpr std::string_view kPrefix = "dictora-";
  constexpr std::string_view kSuffix = "-linux-x86_64.tar.gz";
  std::string_view rest = trusted_comment;
  while (!rest.empty()) {
    const auto start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    // The last field has no blank after it; the minimum turns "not found" into the rest of the
    // text.
    const auto end = std::min(rest.find_first_of(" \t"), rest.size());
    std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end);
    if (!field.starts_with(kField)) continue;
    std::string_view name = field.substr(kField.size());
    // The first "file:" field decides, and a name of another shape ends the search. The length
    // test matters because prefix and suffix can share a hyphen: "dictora-linux-x86_64.tar.gz"
    // passes both tests with 27 characters, and subtracting 8 + 20 would wrap around.
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix) ||
        name.size() <= kPrefix.size() + kSuffix.size()) {
      return std::nullopt;
    }
    name = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    // parse_manifest strips each leading "v" in the same way, so the installer can compare the two
    // versions as plain text. A name with nothing but "v" ends up empty and is refused.
    name.remove_prefix(std::min(name.find_first_not_of('v'), name.size()));
    if (name.empty()) return std::nullopt;
    return std::string(name);
  }
  return std::nullopt;
}

}  // namespace shell::updater

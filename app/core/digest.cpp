/*
 * Hashes bytes with OpenSSL's one-shot SHA-256 and writes each digest byte as two hex digits, high
 * half first: 0xa5 becomes "a5".
 */
#include "core/digest.h"

#include <openssl/sha.h>

namespace digest {

std::string sha256_hex(std::string_view bytes) {
  unsigned char sum[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sum);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * sizeof sum);
  for (unsigned char byte : sum) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0x0f];
  }
  return hex;
}

}  // namespace digest

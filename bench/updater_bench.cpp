// What the signature check adds to an install: a prehashed ("ED") minisign signature over an
// archive of 8, 32 and 128 MiB, and a legacy ("Ed") one over 32 MiB. The key pair and the
// signature are made here with libsodium, in minisign's layout.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <cstdlib>
#include <string>

#include "shell/updater.h"

namespace {

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

struct Signed {
  shell::updater::PublicKey key;
  std::string data;
  std::string signature;  // the .minisig text
};

Signed make(std::size_t size, bool prehashed) {
  if (sodium_init() < 0) std::abort();
  Signed s;
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
  crypto_sign_keypair(s.key.key.data(), secret.data());
  randombytes_buf(s.key.key_id.data(), s.key.key_id.size());
  s.data.assign(size, '\0');
  randombytes_buf(s.data.data(), s.data.size());

  std::string message = s.data;
  if (prehashed) {
    message.assign(crypto_generichash_BYTES_MAX, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(message.data()), message.size(),
                       reinterpret_cast<const unsigned char*>(s.data.data()), s.data.size(),
                       nullptr, 0);
  }
  std::string sig(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       secret.data());
  const std::string comment = "bench";
  std::string global(crypto_sign_BYTES, '\0');
  const std::string covered = sig + comment;
  crypto_sign_detached(reinterpret_cast<unsigned char*>(global.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(covered.data()), covered.size(),
                       secret.data());
  const std::string line = std::string(prehashed ? "ED" : "Ed") +
                           std::string(s.key.key_id.begin(), s.key.key_id.end()) + sig;
  s.signature = "untrusted comment: bench\n" + base64(line) + "\ntrusted comment: " + comment +
                "\n" + base64(global) + "\n";
  return s;
}

void BM_VerifyArchive(benchmark::State& state) {
  const auto s = make(static_cast<std::size_t>(state.range(0)) << 20, state.range(1) != 0);
  for (auto _ : state) {
    auto ok = shell::updater::verify(s.data, s.signature, s.key);
    if (!ok) state.SkipWithError(ok.error().c_str());
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(s.data.size()));
}
BENCHMARK(BM_VerifyArchive)
    ->ArgNames({"MiB", "prehashed"})
    ->Args({8, 1})
    ->Args({32, 1})
    ->Args({128, 1})
    ->Args({32, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace

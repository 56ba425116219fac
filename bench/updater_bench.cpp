// What the signature check adds to an install: a prehashed ("ED") minisign signature over an
// archive of 8, 32 and 128 MiB, and a legacy ("Ed") one over 32 MiB. The key pair and the
// signature are made here with libsodium, in minisign's layout.
// And what a whole install adds to the peak resident memory: a release of a 192 MiB executable
// that does not compress, made by scripts/sign-release with a throw-away key and downloaded over
// loopback HTTPS from the fake update host, and a signed archive whose executable unpacks to
// 600 MiB (refused past 512 MiB).
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "figures.h"
#include "shell/release_kit.h"
#include "shell/updater.h"
#include "support/temp_dir.h"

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

// ---- the peak memory of an install ----

namespace fs = std::filesystem;

constexpr double kAimMib = 64;  // what an install may add to the idle process

// A value of /proc/self/status ("VmRSS", "VmHWM") in MiB.
double status_mib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  }
  return 0.0;
}

void record(const std::string& name, double value) {
  bench_figures::record(name, value, "MiB", kAimMib, "bench_updater", 1);
}

// The fake update host, a key pair and the two releases, made once.
struct Host {
  support::TempDir dir;
  std::unique_ptr<fakes::FakeServices> fakes;
  std::unique_ptr<release_kit::KeyPair> key;
  shell::updater::Update large, oversized;

  Host() {
    if (!std::getenv("DICTORA_SOURCE_DIR")) ::setenv("DICTORA_SOURCE_DIR", DICTORA_SOURCE, 1);
    fakes = std::make_unique<fakes::FakeServices>(
        fakes::FakeServices::Options{0, 0, {}, {"updates:0"}});
    key = std::make_unique<release_kit::KeyPair>(release_kit::KeyPair::make(dir.path(), "bench"));
    large = make_large();
    oversized = make_oversized();
  }

  std::string url(const std::string& path) const { return fakes->url_of("updates") + path; }
  void serve(const std::string& path, const fs::path& file) const {
    fakes->add_rule({{"listener", "updates"}, {"path", path}, {"body_file", file.string()}});
  }

  shell::updater::Update make_large() {
    std::string program(192u << 20, '\0');
    std::mt19937_64 random(11);
    for (std::size_t i = 0; i + 8 <= program.size(); i += 8) {
      const std::uint64_t word = random();
      std::memcpy(program.data() + i, &word, sizeof word);
    }
    auto r = release_kit::sign_release(*key, dir.path(), "0.3.0", program, url("/large.tar.gz"));
    serve("/large.tar.gz", release_kit::archive_path(dir.path(), "0.3.0"));
    return {"0.3.0", url("/large.tar.gz"), r.signature};
  }

  shell::updater::Update make_oversized() {
    const fs::path archive = dir.path() / "oversized.tar.gz";
    release_kit::tar_gz_of_zeros(dir.path(), "dictora", 600u << 20, archive);
    serve("/oversized.tar.gz", archive);
    return {"0.3.0", url("/oversized.tar.gz"),
            key->sign(archive, false, release_kit::release_comment("0.3.0"))};
  }
};

Host& host() {
  static Host h;
  return h;
}

// One install into a fresh folder: the large release installs, the oversized one is refused.
void BM_InstallPeakGrowth(benchmark::State& state, bool large, const char* figure) {
  Host& h = host();
  const auto& update = large ? h.large : h.oversized;
  double growth = 0;
  for (auto _ : state) {
    support::TempDir install;
    shell::updater::Config config;
    config.pubkey = h.key->pubkey;
    config.installed_version = "0.2.4";
    config.executable = install.path() / "dictora";
    release_kit::write_file(config.executable, "#!/bin/sh\n", fs::perms::owner_all);
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const double idle = status_mib("VmRSS");
    auto installed = shell::updater::download_and_install(config, update);
    growth = std::max(growth, status_mib("VmHWM") - idle);
    if (installed.has_value() != large) {
      state.SkipWithError(installed ? "the oversized release installed"
                                    : installed.error().c_str());
      return;
    }
  }
  state.counters["peak_growth_MiB"] = growth;
  record(figure, growth);
}
BENCHMARK_CAPTURE(BM_InstallPeakGrowth, large_release, true,
                  "install: peak growth, 192 MiB release")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InstallPeakGrowth, oversized_entry, false,
                  "install: peak growth, 600 MiB entry refused")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

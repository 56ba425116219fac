// The hot path of every backend call: a still-valid access token (one lock and a clock read).
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "account/auth.h"

namespace {

// A throw-away HOME so the session file lands nowhere that matters.
struct Home {
  Home() {
    std::string templ = (std::filesystem::temp_directory_path() / "dictora-bench-XXXXXX").string();
    path = ::mkdtemp(templ.data());
    ::setenv("HOME", path.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
  }
  ~Home() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

void BM_AccessTokenCached(benchmark::State& state) {
  Home home;
  account::auth::Session session;
  account::auth::TokenResponse reply{"header.payload.sig", "rt", 3600, {"bench@example.org"}};
  if (!account::auth::store_session(session, reply, "")) {
    state.SkipWithError("could not store the session");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(session.access_token());
}
BENCHMARK(BM_AccessTokenCached);

void BM_FirstNameFromJwt(benchmark::State& state) {
  // {"user_metadata":{"full_name":"Ada Lovelace"}}
  const std::string token = "h.eyJ1c2VyX21ldGFkYXRhIjp7ImZ1bGxfbmFtZSI6IkFkYSBMb3ZlbGFjZSJ9fQ.s";
  for (auto _ : state) benchmark::DoNotOptimize(account::auth::first_name_from_jwt(token));
}
BENCHMARK(BM_FirstNameFromJwt);

}  // namespace

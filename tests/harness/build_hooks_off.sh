#!/usr/bin/env bash
# Builds the executable without the test hooks, for the test that shows every test-only override
# inert there (tests/shell/hooks_off_test.cpp). Only the dictora target. Its compiled-in service
# addresses point at one loopback port, so nothing it does can reach a public host.
#   tests/harness/build_hooks_off.sh [BUILD_DIR [FLAGS]]
# BUILD_DIR defaults to build/hooks-off. FLAGS are the compiler flags of the build type: scripts/test
# gives its own, so that every compilation the hooks do not change (all but the hooks' sources and
# the few that read the build settings) is a ccache hit from the test build; alone, -O0.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${1:-$root/build/hooks-off}"
flags="${2:--O0}"
# The same address as DICTORA_HOOKS_OFF_URL in tests/shell/CMakeLists.txt; below the ephemeral
# range, so no free port a fake is given can be it.
loopback="https://127.0.0.1:29390"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDICTORA_WERROR=ON \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$flags" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$flags" \
  -DDICTORA_TEST_HOOKS=OFF -DDICTORA_BUILD_TESTS=OFF -DDICTORA_BUILD_BENCH=OFF \
  -DDICTORA_DEFAULT_BACKEND_URL="$loopback" -DDICTORA_AUTH_BASE_URL="$loopback" \
  -DDICTORA_GITHUB_API_URL="$loopback" -DDICTORA_GITHUB_URL="$loopback" \
  -DDICTORA_SITE_URL="$loopback/" >/dev/null
cmake --build "$build" --target dictora

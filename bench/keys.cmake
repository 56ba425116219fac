# Keyboard benchmarks: typing throughput into the test client and tap-to-tracker latency, each on
# a private headless X server.
if(NOT TARGET keys_x_client)
  add_executable(keys_x_client ${CMAKE_SOURCE_DIR}/tests/harness/x_client.c)
  target_link_libraries(keys_x_client PRIVATE PkgConfig::X11)
endif()
dictora_bench(keys SOURCES ${CMAKE_CURRENT_LIST_DIR}/keys_bench.cpp
  DEPS dq_dictation dq_core PkgConfig::X11)
if(TARGET bench_keys)
  target_compile_definitions(bench_keys PRIVATE
    KEYS_X_CLIENT="$<TARGET_FILE:keys_x_client>" KEYS_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(bench_keys keys_x_client)
endif()

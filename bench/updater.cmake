# The self-updater: checking a minisign signature over release archives of typical sizes, and the
# peak memory of whole installs from the fake update host (tests/fakes) with Debian's minisign.
dictora_bench(updater SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater_bench.cpp DEPS dq_shell_updater dq_core)
if(TARGET bench_updater)
  target_compile_definitions(bench_updater PRIVATE DICTORA_SOURCE="${CMAKE_SOURCE_DIR}")
endif()

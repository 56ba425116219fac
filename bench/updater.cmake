# The self-updater: checking a minisign signature over release archives of typical sizes.
dictora_bench(updater SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater_bench.cpp DEPS dq_shell_updater)

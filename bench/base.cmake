# Base layers: the cost of one log call.
dictora_bench(logging SOURCES ${CMAKE_CURRENT_LIST_DIR}/logging_bench.cpp DEPS dq_core)

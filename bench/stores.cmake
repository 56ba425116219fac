# The history store (push with the atomic rewrite, load) and the cost of one log call.
dictora_bench(history SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_history.cpp
  DEPS dq_history dq_core)

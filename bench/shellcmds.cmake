# The log view: the tail of a large daily log file.
dictora_bench(logtail SOURCES ${CMAKE_CURRENT_LIST_DIR}/logtail_bench.cpp DEPS dq_shell dq_native_gtk)

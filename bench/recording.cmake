# The meeting recorder: memory of diarizing a 60-minute raw file, CPU of the system-audio capture.
dictora_bench(recording SOURCES ${CMAKE_CURRENT_LIST_DIR}/recording_bench.cpp
  DEPS dq_meetings dq_speech PkgConfig::HTTPLIB)

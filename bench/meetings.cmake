# The meeting store (listing 200 long meetings, saving one) and the notes' middle cut.
dictora_bench(meetings SOURCES ${CMAKE_CURRENT_LIST_DIR}/meetings_bench.cpp
  DEPS dq_meetings)

dictora_bench(audio SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_process.cpp DEPS dq_speech)

# PulseAudio: microphone input streams, the system-audio monitor, and cue playback (mpg123
# decoding).
add_library(dq_native_pulse STATIC ${CMAKE_CURRENT_LIST_DIR}/audio_capture_linux.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/audio_playback_linux.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/system_audio_linux.cpp)
target_include_directories(dq_native_pulse PUBLIC ${DICTORA_NATIVE_INCLUDE})
target_link_libraries(dq_native_pulse PUBLIC Threads::Threads
                                      PRIVATE PkgConfig::PULSE PkgConfig::MPG123)

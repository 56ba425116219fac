# The meeting triggers: the extension bridge's requests on fresh connections and one scan of the
# meeting-window detector over 50 windows (under the headless desktop of ./scripts/bench).
dictora_bench(triggers SOURCES ${CMAKE_CURRENT_LIST_DIR}/triggers_bench.cpp
  DEPS dq_meetings dq_native_window_titles PkgConfig::X11)

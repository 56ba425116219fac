# Typing through the RemoteDesktop portal in a headless KDE Plasma session
# (tests/wayland/kde_session.sh) into a native Wayland GTK 3 window: characters per second, the
# time to the first character, a clipboard piece and the session's start.
if(NOT TARGET portal_gtk_text_field)
  add_executable(portal_gtk_text_field ${CMAKE_SOURCE_DIR}/tests/harness/gtk_text_field.c)
  target_link_libraries(portal_gtk_text_field PRIVATE PkgConfig::GTK3)
endif()
dictora_bench(portal SOURCES ${CMAKE_CURRENT_LIST_DIR}/portal_bench.cpp DEPS dq_native_portal)
if(TARGET bench_portal)
  target_compile_definitions(bench_portal PRIVATE
    PORTAL_GTK_TEXT_FIELD="$<TARGET_FILE:portal_gtk_text_field>"
    PORTAL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(bench_portal portal_gtk_text_field)
endif()

# Typing through the RemoteDesktop portal in headless KDE Plasma and GNOME sessions
# (tests/wayland/kde_session.sh, gnome_session.sh) into a native Wayland GTK 3 window: characters
# per second, the time to the first character, a clipboard piece and the KDE session's start. One
# binary per desktop, as the portal's bus connection is the process's shared one.
if(NOT TARGET portal_gtk_text_field)
  add_executable(portal_gtk_text_field ${CMAKE_SOURCE_DIR}/tests/harness/gtk_text_field.c)
  target_link_libraries(portal_gtk_text_field PRIVATE PkgConfig::GTK3)
endif()
dictora_bench(portal SOURCES ${CMAKE_CURRENT_LIST_DIR}/portal_bench.cpp DEPS dq_native_portal)
dictora_bench(portal_gnome SOURCES ${CMAKE_CURRENT_LIST_DIR}/portal_gnome_bench.cpp
  DEPS dq_native_portal)
foreach(_bench bench_portal bench_portal_gnome)
  if(TARGET ${_bench})
    target_compile_definitions(${_bench} PRIVATE
      PORTAL_GTK_TEXT_FIELD="$<TARGET_FILE:portal_gtk_text_field>"
      PORTAL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    add_dependencies(${_bench} portal_gtk_text_field)
  endif()
endforeach()

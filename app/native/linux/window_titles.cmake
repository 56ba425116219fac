# The window titles for the meeting-window detector: the X server's (XCB, a connection of its
# own) and the compositor's foreign-toplevel list (a Wayland connection of its own). Included
# after wayland.cmake, which generates the protocol's code.
pkg_check_modules(XCB_TITLES REQUIRED IMPORTED_TARGET xcb)
add_library(dq_native_window_titles STATIC
  ${CMAKE_CURRENT_LIST_DIR}/window_titles_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11/title_reader_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wayland/foreign_toplevels_linux.cpp
  ${_protocol_sources_wlr-foreign-toplevel-management-unstable-v1})
target_include_directories(dq_native_window_titles PUBLIC ${DICTORA_NATIVE_INCLUDE}
                                                   PRIVATE ${_protocol_include})
target_link_libraries(dq_native_window_titles
  PRIVATE PkgConfig::XCB_TITLES PkgConfig::WAYLAND_CLIENT dq_core)

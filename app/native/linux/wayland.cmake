# The Wayland layer: the session probe (the compositor's globals, the bus's portals and services)
# with the neutral choice of backends, the virtual-keyboard typer and the typing backends built
# from the choice. The protocols Debian's wayland-protocols lacks are kept in wayland/protocols;
# the foreign-toplevel list's code goes to the window titles (window_titles.cmake).
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)

# Generated as native/linux/wayland/<name>-client-protocol.h under their own include directory.
set(_protocol_include ${CMAKE_CURRENT_BINARY_DIR}/wayland-protocols)
set(_protocol_dir ${_protocol_include}/native/linux/wayland)
file(MAKE_DIRECTORY ${_protocol_dir})
# Each protocol's generated sources in _protocol_sources_<name>, for the library that speaks it.
foreach(_p virtual-keyboard-unstable-v1 wlr-foreign-toplevel-management-unstable-v1)
  set(_xml ${CMAKE_CURRENT_LIST_DIR}/wayland/protocols/${_p}.xml)
  add_custom_command(
    OUTPUT ${_protocol_dir}/${_p}-client-protocol.h ${_protocol_dir}/${_p}-protocol.c
    COMMAND ${WAYLAND_SCANNER} client-header ${_xml} ${_protocol_dir}/${_p}-client-protocol.h
    COMMAND ${WAYLAND_SCANNER} private-code ${_xml} ${_protocol_dir}/${_p}-protocol.c
    DEPENDS ${_xml}
    VERBATIM)
  set(_protocol_sources_${_p} ${_protocol_dir}/${_p}-protocol.c
                              ${_protocol_dir}/${_p}-client-protocol.h)
endforeach()

add_library(dq_native_session STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_linux.cpp)
target_include_directories(dq_native_session PUBLIC ${DICTORA_NATIVE_INCLUDE})
target_link_libraries(dq_native_session PRIVATE PkgConfig::WAYLAND_CLIENT PkgConfig::GIO dq_native_desktop)

add_library(dq_native_wayland STATIC
  ${CMAKE_CURRENT_LIST_DIR}/wayland/virtual_keyboard_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/typing_backends_linux.cpp
  ${_protocol_sources_virtual-keyboard-unstable-v1})
target_include_directories(dq_native_wayland PUBLIC ${DICTORA_NATIVE_INCLUDE}
                                             PRIVATE ${_protocol_include})
target_link_libraries(dq_native_wayland
  PUBLIC dq_native_x11 dq_native_session
  PRIVATE PkgConfig::WAYLAND_CLIENT PkgConfig::XKBCOMMON PkgConfig::GIO dq_core dq_native_portal)

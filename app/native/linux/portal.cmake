# GNOME and KDE Plasma on Wayland (native/linux/portal/): typing through the RemoteDesktop portal
# with a Wayland connection of its own for the keymap and the clipboard (wlr data-control, its
# client code generated from the protocol file here; on GNOME Mutter's remote-desktop clipboard),
# and KDE's global shortcuts over D-Bus.
pkg_check_modules(PORTAL_DEPS REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0 wayland-client xkbcommon)
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
set(_portal_dir ${CMAKE_CURRENT_LIST_DIR}/portal)
set(_portal_gen ${CMAKE_BINARY_DIR}/generated/native/linux/portal)
set(_dc ${_portal_dir}/wlr-data-control-unstable-v1.xml)
add_custom_command(
  OUTPUT ${_portal_gen}/wlr-data-control-unstable-v1-client-protocol.h
         ${_portal_gen}/wlr-data-control-unstable-v1-protocol.c
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_portal_gen}
  COMMAND ${WAYLAND_SCANNER} client-header ${_dc}
          ${_portal_gen}/wlr-data-control-unstable-v1-client-protocol.h
  COMMAND ${WAYLAND_SCANNER} private-code ${_dc} ${_portal_gen}/wlr-data-control-unstable-v1-protocol.c
  DEPENDS ${_dc}
  VERBATIM)
add_library(dq_native_portal STATIC
  ${_portal_dir}/key_plan.cpp
  ${_portal_dir}/selection_owner.cpp
  ${_portal_dir}/wayland_seat.cpp
  ${_portal_dir}/mutter_clipboard.cpp
  ${_portal_dir}/paste_keys.cpp
  ${_portal_dir}/accessible_focus.cpp
  ${_portal_dir}/remote_desktop.cpp
  ${_portal_dir}/kglobalaccel.cpp
  ${_portal_dir}/desktop_shortcut_linux.cpp
  ${_portal_gen}/wlr-data-control-unstable-v1-client-protocol.h
  ${_portal_gen}/wlr-data-control-unstable-v1-protocol.c)
target_include_directories(dq_native_portal PUBLIC ${DICTORA_NATIVE_INCLUDE}
                                            PRIVATE ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(dq_native_portal PUBLIC Threads::Threads PkgConfig::PORTAL_DEPS dq_core
                                       PRIVATE dq_native_x11)

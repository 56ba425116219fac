# The X11 layer: the global key tap (XInput 2 raw events, XCB key grabs), keyboard synthesis
# (XTest, with xkbcommon's keysym tables) and whether XWayland's window has the focus in a Wayland
# session.
pkg_check_modules(X11XCB REQUIRED IMPORTED_TARGET x11-xcb xcb)
pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon)
add_library(dq_native_x11 STATIC
  ${CMAKE_CURRENT_LIST_DIR}/x11/key_tap_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11/typing_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11/xwayland_focus_linux.cpp)
target_include_directories(dq_native_x11 PUBLIC ${DICTORA_NATIVE_INCLUDE}
                                                ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(dq_native_x11
  PUBLIC Threads::Threads
  PRIVATE PkgConfig::X11 PkgConfig::X11XCB PkgConfig::XKBCOMMON dq_core)

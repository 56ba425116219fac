# The window titles of the X server for the meeting-window detector (XCB, a connection of its own).
pkg_check_modules(XCB_TITLES REQUIRED IMPORTED_TARGET xcb)
add_library(dq_native_window_titles STATIC ${CMAKE_CURRENT_LIST_DIR}/x11/window_titles_linux.cpp)
target_include_directories(dq_native_window_titles PUBLIC ${DICTORA_NATIVE_INCLUDE})
target_link_libraries(dq_native_window_titles PRIVATE PkgConfig::XCB_TITLES)

# Typing through the Wayland virtual keyboard (bench/wayland.sh runs it under headless sway).
add_executable(wayland_keys ${CMAKE_CURRENT_LIST_DIR}/wayland_keys.cpp)
target_link_libraries(wayland_keys PRIVATE dq_native_wayland dq_core)

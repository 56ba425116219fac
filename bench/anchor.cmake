# The footprint anchor (not shipped): a minimal GTK 3 + WebKitGTK 4.1 window with a custom-scheme
# page, and the same program without WebKit as the plain GTK process; see anchor.c.
add_executable(footprint_anchor ${CMAKE_CURRENT_LIST_DIR}/anchor.c)
target_link_libraries(footprint_anchor PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT)
add_executable(footprint_anchor_gtk ${CMAKE_CURRENT_LIST_DIR}/anchor.c)
target_compile_definitions(footprint_anchor_gtk PRIVATE ANCHOR_GTK_ONLY)
target_link_libraries(footprint_anchor_gtk PRIVATE PkgConfig::GTK3)

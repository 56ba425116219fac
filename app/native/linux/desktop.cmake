# The session kind and GNOME's custom shortcuts (native/desktop.h): GIO's GSettings.
add_library(dq_native_desktop STATIC ${CMAKE_CURRENT_LIST_DIR}/desktop_linux.cpp)
target_include_directories(dq_native_desktop PUBLIC ${DICTORA_NATIVE_INCLUDE})
target_link_libraries(dq_native_desktop PRIVATE PkgConfig::GTK3)
